// C streams in the DOS C library's manner, over DOS file handles. One buffer serves either
// reading (raw bytes from disk, translated as they are taken) or writing (bytes as they go
// to disk, already translated); switching between the two, seeking, locking and closing
// first put the handle back at the stream's position with nothing pending.
#include "pc/dos_stream.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "pc/machine.h"

namespace pc {

namespace {

constexpr uint8_t INT_DOS = 0x21;
constexpr uint8_t OPEN_READ = 0x00, OPEN_WRITE = 0x01, OPEN_READ_WRITE = 0x02;
constexpr uint16_t ERROR_FILE_NOT_FOUND = 2, ERROR_LOCK_VIOLATION = 33, ERROR_FILE_EXISTS = 80;
constexpr uint8_t CR = 0x0D, LF = 0x0A, CTRL_Z = 0x1A;
constexpr uint32_t LOCK_RETRY_MS = 50;
constexpr size_t BUFFER_SIZE = 512;

// The DOS calls, each through vector 21h. Results: -1 on error, with the DOS code kept.
uint16_t last_error = 0;

bool call_dos(Regs& r) {
  machine().int86(INT_DOS, r);
  last_error = r.carry ? r.ax : 0;
  return !r.carry;
}

int dos_open(const char* name, uint8_t mode) {
  Regs r;
  r.set_ah(0x3D);
  r.set_al(mode);
  r.ptr = const_cast<char*>(name);
  return call_dos(r) ? r.ax : -1;
}

int dos_create(const char* name) {
  Regs r;
  r.set_ah(0x3C);
  r.ptr = const_cast<char*>(name);
  return call_dos(r) ? r.ax : -1;
}

int dos_create_new(const char* name) {
  Regs r;
  r.set_ah(0x5B);
  r.ptr = const_cast<char*>(name);
  return call_dos(r) ? r.ax : -1;
}

int dos_close(int handle) {
  Regs r;
  r.set_ah(0x3E);
  r.bx = uint16_t(handle);
  return call_dos(r) ? 0 : -1;
}

long dos_read(int handle, void* buf, size_t count) {
  Regs r;
  r.set_ah(0x3F);
  r.bx = uint16_t(handle);
  r.cx = uint16_t(count);
  r.ptr = buf;
  return call_dos(r) ? long(r.ax) : -1;
}

long dos_write(int handle, const void* buf, size_t count) {
  Regs r;
  r.set_ah(0x40);
  r.bx = uint16_t(handle);
  r.cx = uint16_t(count);
  r.ptr = const_cast<void*>(buf);
  return call_dos(r) ? long(r.ax) : -1;
}

long dos_seek(int handle, long offset, uint8_t origin) {
  Regs r;
  r.set_ah(0x42);
  r.set_al(origin);
  r.bx = uint16_t(handle);
  r.cx = uint16_t(uint32_t(offset) >> 16);
  r.dx = uint16_t(uint32_t(offset));
  if (!call_dos(r)) return -1;
  return long((uint32_t(r.dx) << 16) | r.ax);
}

bool dos_lock(int handle, long offset, long length, bool lock) {
  Regs r;
  r.set_ah(0x5C);
  r.set_al(lock ? 0 : 1);
  r.bx = uint16_t(handle);
  r.cx = uint16_t(uint32_t(offset) >> 16);
  r.dx = uint16_t(uint32_t(offset));
  r.si = uint16_t(uint32_t(length) >> 16);
  r.di = uint16_t(uint32_t(length));
  return call_dos(r);
}

}  // namespace

struct DosStream {
  enum class Mode { IDLE, READING, WRITING };
  int handle = -1;
  bool text = true, readable = false, writable = false, append = false;
  Mode mode = Mode::IDLE;
  uint8_t buf[BUFFER_SIZE];
  size_t len = 0;   // bytes in the buffer
  size_t next = 0;  // reading: the next byte to take
  long pos = 0;     // where the handle stands
  bool eof = false, error = false;

  // The stream's position in bytes on disk.
  long logical() const {
    if (mode == Mode::READING) return pos - long(len) + long(next);
    if (mode == Mode::WRITING && !append) return pos + long(len);
    return pos;
  }

  // Writes what is pending; for "a" modes at the end of the file, wherever reads were.
  bool flush_writes() {
    if (mode != Mode::WRITING) return true;
    bool ok = true;
    if (len) {
      if (append) {
        long end = dos_seek(handle, 0, 2);
        if (end < 0)
          ok = false;
        else
          pos = end;
      }
      long n = ok ? dos_write(handle, buf, len) : -1;
      if (n > 0) pos += n;
      if (n != long(len)) ok = false;
    }
    len = next = 0;
    mode = Mode::IDLE;
    if (!ok) error = true;
    return ok;
  }

  // Nothing pending either way, the handle at the stream's position.
  bool settle() {
    if (mode == Mode::WRITING) return flush_writes();
    if (mode == Mode::READING) {
      long at = logical();
      len = next = 0;
      mode = Mode::IDLE;
      if (at != pos) {
        long moved = dos_seek(handle, at, 0);
        if (moved < 0) {
          error = true;
          return false;
        }
        pos = moved;
      }
    }
    return true;
  }

  // The next raw byte, or -1 at the end of the file or on an error.
  int raw_get() {
    if (mode != Mode::READING) {
      if (!settle()) return -1;
      mode = Mode::READING;
      len = next = 0;
    }
    if (next == len) {
      long n = dos_read(handle, buf, BUFFER_SIZE);
      if (n <= 0) {
        len = next = 0;
        if (n < 0)
          error = true;
        else
          eof = true;
        return -1;
      }
      len = size_t(n);
      next = 0;
      pos += n;
    }
    return buf[next++];
  }

  bool raw_put(uint8_t b) {
    if (mode != Mode::WRITING) {
      if (!settle()) return false;
      mode = Mode::WRITING;
      len = next = 0;
    }
    if (len == BUFFER_SIZE && !flush_writes()) return false;
    if (mode != Mode::WRITING) {  // the flush left the buffer idle
      mode = Mode::WRITING;
      len = 0;
    }
    buf[len++] = b;
    return true;
  }
};

DosStream* dos_fopen(const char* name, const char* mode) {
  if (!name || !mode) return nullptr;
  char kind = mode[0];
  if (kind != 'r' && kind != 'w' && kind != 'a') return nullptr;
  bool plus = false, binary = false, only_new = false;
  for (const char* p = mode + 1; *p; ++p) {
    if (*p == '+')
      plus = true;
    else if (*p == 'b')
      binary = true;
    else if (*p == 'x' && kind == 'w')
      only_new = true;
    else if (*p != 't')
      return nullptr;
  }
  int handle = -1;
  if (kind == 'r') {
    handle = dos_open(name, plus ? OPEN_READ_WRITE : OPEN_READ);
  } else if (kind == 'w') {
    handle = only_new ? dos_create_new(name) : dos_create(name);
  } else {
    // Only a missing file is created, and never emptied: another process may create it
    // and write to it between the failed open and the create, so the create is "new file
    // only" and, when it finds the file there after all, the open is tried again. Any
    // other failure (a sharing violation, say) stays a failure.
    const uint8_t access = plus ? OPEN_READ_WRITE : OPEN_WRITE;
    handle = dos_open(name, access);
    if (handle < 0 && last_error == ERROR_FILE_NOT_FOUND) {
      handle = dos_create_new(name);
      if (handle < 0 && last_error == ERROR_FILE_EXISTS) handle = dos_open(name, access);
    }
  }
  if (handle < 0) return nullptr;
  auto* f = new DosStream;
  f->handle = handle;
  f->text = !binary;
  f->readable = kind == 'r' || plus;
  f->writable = kind != 'r' || plus;
  f->append = kind == 'a';
  return f;
}

int dos_fclose(DosStream* f) {
  if (!f) return DOS_EOF;
  bool ok = f->flush_writes();
  if (dos_close(f->handle) != 0) ok = false;
  delete f;
  return ok ? 0 : DOS_EOF;
}

int dos_fgetc(DosStream* f) {
  if (!f || !f->readable) return DOS_EOF;
  if (f->eof) return DOS_EOF;
  for (;;) {
    int c = f->raw_get();
    if (c < 0) return DOS_EOF;
    if (!f->text) return c;
    if (c == CR) continue;
    if (c == CTRL_Z) {
      --f->next;  // the end stays there: every later read ends at it too
      f->eof = true;
      return DOS_EOF;
    }
    return c;
  }
}

char* dos_fgets(char* buf, int n, DosStream* f) {
  if (!buf || n <= 0) return nullptr;
  int got = 0;
  while (got < n - 1) {
    int c = dos_fgetc(f);
    if (c == DOS_EOF) break;
    buf[got++] = char(c);
    if (c == LF) break;
  }
  buf[got] = '\0';
  if (got == 0 && n > 1) return nullptr;
  return buf;
}

int dos_fputc(int c, DosStream* f) {
  if (!f || !f->writable) return DOS_EOF;
  uint8_t b = uint8_t(c);
  if (f->text && b == LF && !f->raw_put(CR)) return DOS_EOF;
  if (!f->raw_put(b)) return DOS_EOF;
  return b;
}

int dos_fputs(const char* s, DosStream* f) {
  if (!s) return DOS_EOF;
  for (; *s; ++s)
    if (dos_fputc(uint8_t(*s), f) == DOS_EOF) return DOS_EOF;
  return 0;
}

size_t dos_fread(void* buf, size_t size, size_t count, DosStream* f) {
  if (!buf || size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
  auto* p = static_cast<uint8_t*>(buf);
  size_t total = size * count, got = 0;
  while (got < total) {
    int c = dos_fgetc(f);
    if (c == DOS_EOF) break;
    p[got++] = uint8_t(c);
  }
  return got / size;
}

size_t dos_fwrite(const void* buf, size_t size, size_t count, DosStream* f) {
  if (!buf || size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
  auto* p = static_cast<const uint8_t*>(buf);
  size_t total = size * count, put = 0;
  while (put < total && dos_fputc(p[put], f) != DOS_EOF) ++put;
  return put / size;
}

int dos_fseek(DosStream* f, long offset, int whence) {
  if (!f || (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)) return -1;
  if (!f->settle()) return -1;  // the handle now stands at the stream's position
  long base = 0;
  if (whence == SEEK_CUR) base = f->pos;
  if (whence == SEEK_END) base = dos_seek(f->handle, 0, 2);
  long moved = -1;
  if (base >= 0 && base + offset >= 0) moved = dos_seek(f->handle, base + offset, 0);
  if (moved < 0) {  // a failed seek leaves the stream where it was
    if (whence == SEEK_END) dos_seek(f->handle, f->pos, 0);
    return -1;
  }
  f->pos = moved;
  f->eof = false;
  return 0;
}

long dos_ftell(DosStream* f) {
  if (!f) return -1;
  // Where an appending write lands is known only once it is on disk.
  if (f->append && f->mode == DosStream::Mode::WRITING && !f->flush_writes()) return -1;
  return f->logical();
}

int dos_feof(DosStream* f) {
  return f && f->eof ? 1 : 0;
}

int dos_fflush(DosStream* f) {
  if (!f) return DOS_EOF;
  return f->settle() ? 0 : DOS_EOF;
}

int dos_chsize(DosStream* f, long size) {
  if (!f || !f->writable || size < 0 || !f->settle()) return -1;
  const long at = dos_seek(f->handle, size, 0);
  if (at != size) return -1;
  f->pos = at;
  f->eof = false;
  return dos_write(f->handle, nullptr, 0) == 0 ? 0 : -1;
}

int dos_flock(DosStream* f, long offset, long length, bool lock, uint32_t timeout_ms) {
  if (!f || offset < 0 || length < 0) return -1;
  // Writes reach the disk before their range is unlocked, and reads after a lock come
  // from the disk, not from what was read ahead before it.
  if (!f->settle()) return -1;
  uint32_t waited = 0;
  for (;;) {
    if (dos_lock(f->handle, offset, length, lock)) return 0;
    if (!lock || last_error != ERROR_LOCK_VIOLATION || waited >= timeout_ms) return -1;
    uint32_t step = std::min(LOCK_RETRY_MS, timeout_ms - waited);
    machine().wait_ms(step);
    waited += step;
  }
}

int dos_fcommit(DosStream* f) {
  if (!f || !f->settle()) return DOS_EOF;
  Regs r;
  r.set_ah(0x68);
  r.bx = uint16_t(f->handle);
  return call_dos(r) ? 0 : DOS_EOF;
}

int dos_fileno(DosStream* f) {
  return f ? f->handle : -1;
}

int dos_replace(const char* from, const char* target) {
  if (!from || !target) return -1;
  last_error = machine().dos().replace(from, target);
  return last_error ? -1 : 0;
}

int dos_remove(const char* name) {
  if (!name) return -1;
  Regs r;
  r.set_ah(0x41);
  r.ptr = const_cast<char*>(name);
  return call_dos(r) ? 0 : -1;
}

}  // namespace pc
