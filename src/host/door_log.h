// The door log (KORVA.LOG in the door directory): one line per event, appended by every node
// and by the sysop's tools, read by the sysop. A line reads
//   2027-01-01 03:26:43 korva[4242] node 1 caller "ALICE CALLER": sign-in: new player, record 3
// Many processes append at once: each line is one write() of at most MAX_LINE bytes on a
// descriptor opened with O_APPEND, so lines never mix. Past ROTATE_BYTES the log is renamed
// to NAME.1 (the one before is dropped) and a new one begun, under an exclusive lock on the
// old log and only while the name still names it, so two processes never both rotate. The
// lock is never waited for, and no line waits for it; a log that cannot be rotated stops
// at twice its size. The log is opened and made without following a link, mode 0640.
// Text is code page 437 (what the door knows) or UTF-8 (the sysop's tools); the log is
// UTF-8, with control bytes, bytes that are no printable character, and backslashes
// escaped (\x1B, \\), so what a caller typed never reaches the sysop's terminal raw. A log
// that cannot be written never stops a call: the first failure is told once, through
// `on_trouble`.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace host {

class DoorLog {
 public:
  static constexpr uint64_t ROTATE_BYTES = 1024 * 1024;
  static constexpr uint64_t HARD_CAP_BYTES = 2 * ROTATE_BYTES;
  static constexpr mode_t LOG_MODE = 0640;
  static constexpr size_t MAX_LINE = 1024;  // bytes, with the line end

  // `path`: the log's file; `program`: the name in each line (korva, korvaq).
  DoorLog(std::string path, std::string program);
  ~DoorLog();
  DoorLog(const DoorLog&) = delete;
  DoorLog& operator=(const DoorLog&) = delete;

  // Who each line is about (node and caller, code page 437; empty for none), asked per line.
  std::function<void(std::string& node, std::string& caller)> identity;
  // Told once, when the log first cannot be opened or written: why, in a sentence.
  std::function<void(const std::string&)> on_trouble;
  // The text given is UTF-8 (the sysop's tools), not code page 437: printable characters
  // are kept, every other byte escaped.
  bool utf8_text = false;

  void write(std::string_view event, std::string_view text);
  const std::string& path() const { return path_; }
  // What was told through `on_trouble`, or "".
  const std::string& trouble() const { return trouble_; }

 private:
  bool open_file();
  // Renames the long log away and closes it; true when this log is no longer the name's.
  // `without_lock`: even when another holds the lock.
  bool rotate(bool without_lock);
  void trouble(const std::string& what, int error,
               const char* outcome = "the door goes on without it");

  std::string path_, dir_path_, name_, program_, trouble_;
  int dir_ = -1, fd_ = -1;
  bool told_ = false, telling_ = false;
};

// The whole line as it is written: the prefix, the escaped text (UTF-8 with `utf8`, else
// code page 437), cut to MAX_LINE.
std::string format_log_line(const std::string& stamp, std::string_view program, long pid,
                            std::string_view node, std::string_view caller, std::string_view event,
                            std::string_view text, bool utf8 = false);

// The log of this process, if it keeps one; every layer logs through these, which do
// nothing without one (the in-process tests keep none).
void set_door_log(DoorLog* log);
DoorLog* door_log();
void log_event(std::string_view event, std::string_view text);
// Text the local screen shows the sysop (what the program wrote to DOS handles 1 and 2, a
// start-up failure): each of its lines that is not blank, as one event.
void log_screen_message(std::string_view text, std::string_view event = "warning");

// Code page 437 text as the log shows it (UTF-8, control bytes and backslashes escaped).
std::string printable_text(std::string_view text);

// A warning no sysop may miss (a score that will not be saved) goes, besides the local
// screen (which logs it), to the program's notice: standard error when no one sees the
// door's screen. Each line that is not blank, printable, without its line end.
void set_headless_notice(std::function<void(const std::string&)> notice);
void notify_headless(std::string_view text);

}  // namespace host
