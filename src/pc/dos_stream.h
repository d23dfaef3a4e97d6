// C streams as the DOS C library of the time kept them, over DOS file handles (int 21h):
// text mode drops every CR on reading and stops at a Ctrl-Z, turns LF into CR LF on
// writing; seeks and positions count bytes on disk; "a+" reads from the start and appends
// every write at the end, creating a missing file without ever emptying one that another
// process created meanwhile. A "b" in the mode selects binary (no translation); an "x" after
// "w" creates a new file only (DOS 5Bh), failing when the name is taken.
// Modes: "r", "w", "a", "r+", "w+", "a+" (each optionally with "b" or "t"; "w" also with "x").
#pragma once
#include <cstddef>
#include <cstdint>

namespace pc {

struct DosStream;
constexpr int DOS_EOF = -1;

DosStream* dos_fopen(const char* name, const char* mode);
int dos_fclose(DosStream* f);
int dos_fgetc(DosStream* f);
// Reads up to n-1 characters, keeping the LF that ends a line; nullptr at the end.
char* dos_fgets(char* buf, int n, DosStream* f);
int dos_fputc(int c, DosStream* f);
int dos_fputs(const char* s, DosStream* f);
size_t dos_fread(void* buf, size_t size, size_t count, DosStream* f);
size_t dos_fwrite(const void* buf, size_t size, size_t count, DosStream* f);
int dos_fseek(DosStream* f, long offset, int whence);  // SEEK_SET, SEEK_CUR, SEEK_END
long dos_ftell(DosStream* f);
int dos_feof(DosStream* f);
int dos_fflush(DosStream* f);
// Flushes and commits the file (DOS 68h): its data is on the disk when this returns 0.
int dos_fcommit(DosStream* f);
// Cuts or lengthens the file to `size` bytes, as the C library's chsize() did: a write of
// no bytes at that place (DOS 40h with CX = 0). 0 on success.
int dos_chsize(DosStream* f, long size);
// Locks (lock = true) or unlocks a byte range through DOS function 5Ch; 0 on success.
// Waits, retrying, up to `timeout_ms` while another process holds the range.
int dos_flock(DosStream* f, long offset, long length, bool lock, uint32_t timeout_ms = 10000);
// The DOS handle behind the stream.
int dos_fileno(DosStream* f);

// Replaces the file `target` by the file `from` in one step, so that a reader sees the old
// file or the new one, never a part (DOS 56h renames only to a name that does not exist:
// this is the host's rename, Dos::replace). `from` must be the program's own regular file.
// Names are found as DOS finds them; an existing target keeps the spelling it has on disk.
// 0 on success.
int dos_replace(const char* from, const char* target);
// Deletes a file (DOS 41h); 0 on success.
int dos_remove(const char* name);

}  // namespace pc
