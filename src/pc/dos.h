// MS-DOS services, int 21h, as far as the door uses them:
//   02h character output (to the ANSI console)      2Ah get date, 2Ch get time
//   25h/35h set and get an interrupt vector          3Ch create, 3Dh open, 3Eh close
//   3Fh read, 40h write (handles 1 and 2: console)   41h delete, 42h seek
//   4Bh execute and wait, 4Ch exit (throws ProcessExit), 4Dh child's exit code
//   5Bh create a new file (fails with 80 when it exists: nothing emptied)
//   5Ch lock/unlock a region of a file (host advisory record locks)
//   68h commit a file (its data and size reach the disk: the host's fsync)
// Errors set the carry flag with the DOS error code in AX (2 file not found, 3 path not
// found, 4 too many open files, 5 access denied, 6 invalid handle, 32 sharing violation,
// 33 lock violation, 80 file exists).
//
// Names are found as DOS found them, whatever their case: an exact match first, then a
// case-insensitive match for each part of the path; a new file gets the name as given.
// Open modes: AL bits 0-2 access (0 read, 1 write, 2 read/write), bits 4-6 sharing
// (0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny none). Sharing is kept
// with host whole-file locks (flock) on the handle's own open file description, so two
// handles of this process meet each other as two processes do:
//   deny all              an exclusive lock, held while the handle is open;
//   deny write, deny read a shared lock, held while the handle is open;
//   compatibility, none   no lock held; the open only checks for an exclusive one.
// So while a deny-all handle is open every other open of the file fails with a sharing
// violation, and so does a deny-all open while a deny-all, deny-write or deny-read handle is
// open. Handles that hold no lock are not seen by a later deny-all open, and deny-write and
// deny-read handles do not check each other's access (the door needs neither).
// A handle that may write (3Ch, 5Bh, 3Dh with write access) never reaches a file through a
// symbolic link at its name, and only ever a regular file with no other name: a link, a
// device, a pipe or a hard-linked file there fails with 5, nothing written. A new file is
// made new (O_CREAT|O_EXCL) relative to its folder held open. Reading follows links (a sysop
// may share a question file or a screen by one).
// 3Ch creates with read/write access in compatibility mode; an existing file is emptied
// only once the sharing check has passed; 5Bh never empties one. A write of 0 bytes writes nothing
// (DOS would cut the file there). Handles are numbered from 5, lowest free first, at most 20 open;
// on the devices 0-4 a read gives 0 bytes, a write to 0, 3 or 4 is taken and dropped, a seek gives
// 0 and a close does nothing.
// 5Ch locks are host record locks on the handle's open file description (OFD locks), so a
// conflicting range held by another handle, of this process or another, fails at once with
// a lock violation. As in DOS, a handle's own locks may not overlap, and an unlock must name
// exactly a range the handle locked; a handle open for reading only takes a shared lock,
// which keeps out writers' locks but not other readers'. Closing a handle drops its locks.
// A length of 0 locks nothing.
// 4Bh (AL 0) runs the program at DS:DX with no arguments and waits for it. The child gets
// the sysop's terminal (/dev/tty, only when `child_on_terminal` says the door draws the
// sysop's screen there) or else /dev/null as its standard input, output and error, never
// the door's own (they may be the caller's line, and so may /dev/tty), no other descriptor of the
// door, and default signal handling; while it runs the door ignores SIGINT and SIGQUIT, as system()
// does, and the machine keeps serving devices and interrupts, so the serial port goes on working
// (it sleeps until the child ends or a device needs it; a simulated clock moves meanwhile).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/clock.h"
#include "pc/regs.h"

namespace pc {

class AnsiConsole;

namespace dos_error {
constexpr uint16_t FILE_NOT_FOUND = 2, PATH_NOT_FOUND = 3, TOO_MANY_FILES = 4, ACCESS_DENIED = 5,
                   INVALID_HANDLE = 6, SHARING_VIOLATION = 32, LOCK_VIOLATION = 33,
                   FILE_EXISTS = 80;
}

// Finds a host path the way DOS found names: exact first, then each part case-insensitively.
// Returns the existing host path, or, when `for_create` is set and only the last part is
// missing, the directory found plus the last part as given. Empty when nothing fits.
std::string resolve_dos_path(const std::string& name, bool for_create = false);

class Dos {
 public:
  // The machine's vector table.
  using GetVector = std::function<Handler(uint8_t)>;
  using SetVector = std::function<void(uint8_t, const Handler&)>;
  // `console` is the console device (function 02h).
  Dos(const host::Clock& clock, AnsiConsole& console, GetVector get_vector, SetVector set_vector);
  ~Dos();

  // The default vector 21h handler.
  void int21(Regs& r);

  // Around a child program (4Bh): give the host terminal back, and take it again.
  std::function<void()> before_exec, after_exec;
  // The controlling terminal is the sysop's, so a child may have it. Off by default: under a
  // BBS the controlling terminal is often the caller's own pseudo-terminal, and a shell there
  // would be the caller's.
  bool child_on_terminal = false;
  // Interpreter used by 4Bh when asked for the command interpreter (COMSPEC).
  int last_child_exit_code() const { return child_exit_; }
  // Puts the file `from` (the program's own: a regular file it owns, with no other name, not
  // reached through a link) in the place of `target` in one step: the host's rename (DOS 56h
  // renames only to a name that does not exist). It takes the old file's mode and group (and
  // owner, for a door run as root) when that is a regular file; a link at `target` is
  // replaced itself. 0, or the DOS error (5 for any other `from`, or a folder at `target`).
  uint16_t replace(const std::string& from, const std::string& target);
  size_t open_handle_count() const { return handles_.size(); }

 private:
  // A host descriptor, closed with its handle (which also drops the handle's locks).
  struct HostFd {
    int fd = -1;
    HostFd() = default;
    explicit HostFd(int f) : fd(f) {}
    HostFd(HostFd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    HostFd& operator=(HostFd&&) = delete;
    ~HostFd();
  };
  struct OpenFile {
    HostFd host;
    uint8_t access = 0;
    uint8_t sharing = 0;
    std::string path;
    std::vector<std::pair<uint64_t, uint64_t>> locks;  // 5Ch ranges held: offset, length
  };
  void open(Regs& r, bool create, bool only_new = false);
  void close(Regs& r);
  void read(Regs& r);
  void write(Regs& r);
  void seek(Regs& r);
  void remove(Regs& r);
  void lock_region(Regs& r);
  void commit(Regs& r);
  void exec(Regs& r);
  static void fail(Regs& r, uint16_t error);
  void wait_for_child(int pid);

  const host::Clock& clock_;
  AnsiConsole& console_;
  GetVector get_vector_;
  SetVector set_vector_;
  Handler vector_found_;  // what function 35h answered
  std::map<uint16_t, OpenFile> handles_;
  int child_exit_ = 0;
};

}  // namespace pc
