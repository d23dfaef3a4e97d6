// MS-DOS services, int 21h, as far as the door uses them:
//   02h character output (to the ANSI console)      2Ah get date, 2Ch get time
//   25h/35h set and get an interrupt vector          3Ch create, 3Dh open, 3Eh close
//   3Fh read, 40h write (handles 1 and 2: console)   41h delete, 42h seek
//   44h/00h device information (handles 0-4 are devices)
//   4Bh execute and wait, 4Ch exit (throws ProcessExit), 4Dh child's exit code
//   5Ch lock/unlock a region of a file (host advisory record locks)
// Errors set the carry flag with the DOS error code in AX (2 file not found, 3 path not
// found, 4 too many open files, 5 access denied, 6 invalid handle, 32 sharing violation,
// 33 lock violation).
//
// Names are found as DOS found them, whatever their case: an exact match first, then a
// case-insensitive match for each part of the path; a new file gets the name as given.
// Open modes: AL bits 0-2 access (0 read, 1 write, 2 read/write), bits 4-6 sharing
// (0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny none). Deny-all takes an
// exclusive host lock on the file for as long as the handle is open; a second deny-all open,
// from this or another process, fails with a sharing violation.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "host/clock.h"
#include "pc/regs.h"

namespace pc {

namespace dos_error {
constexpr uint16_t FILE_NOT_FOUND = 2, PATH_NOT_FOUND = 3, TOO_MANY_FILES = 4,
                   ACCESS_DENIED = 5, INVALID_HANDLE = 6, SHARING_VIOLATION = 32,
                   LOCK_VIOLATION = 33;
}

// Finds a host path the way DOS found names: exact first, then each part case-insensitively.
// Returns the existing host path, or, when `for_create` is set and only the last part is
// missing, the directory found plus the last part as given. Empty when nothing fits.
std::string resolve_dos_path(const std::string& name, bool for_create = false);

class Dos {
 public:
  using CharOut = std::function<void(uint8_t)>;            // the console device
  using VectorTable = std::function<Handler&(uint8_t)>;     // the machine's vector table
  Dos(const host::Clock& clock, CharOut console_out, VectorTable vectors);
  ~Dos();

  // The default vector 21h handler.
  void int21(Regs& r);

  // Around a child program (4Bh): give the host terminal back, and take it again.
  std::function<void()> before_exec, after_exec;
  // Interpreter used by 4Bh when asked for the command interpreter (COMSPEC).
  int last_child_exit_code() const { return child_exit_; }
  size_t open_handle_count() const { return handles_.size(); }

 private:
  struct OpenFile {
    int fd = -1;
    uint8_t access = 0;
    uint8_t sharing = 0;
    std::string path;
  };
  void open(Regs& r, bool create);
  void close(Regs& r);
  void read(Regs& r);
  void write(Regs& r);
  void seek(Regs& r);
  void remove(Regs& r);
  void lock_region(Regs& r);
  void exec(Regs& r);
  static void fail(Regs& r, uint16_t error);

  const host::Clock& clock_;
  CharOut console_out_;
  VectorTable vectors_;
  std::map<uint16_t, OpenFile> handles_;
  int child_exit_ = 0;
};

}  // namespace pc
