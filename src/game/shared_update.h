// One change to the shared files (KRVAUSER.FIL, index.hs, KORVA.HS), made all or nothing
// even when the process is killed half way: the whole change is first written to the intent
// file KORVA.JNL and committed to the disk, then applied, then the intent file is removed.
// A node that finds an intent file when it takes the node lock applies it again (every step
// writes whole records or whole files, so applying twice is the same as once) before it
// reads anything. An intent file cut short by a kill was never applied and is dropped.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One 81-byte record of KRVAUSER.FIL as it goes to the disk (CR LF at its end).
struct RecordWrite {
  RecordWrite() = default;
  RecordWrite(long at, std::string record, bool at_end, std::string name_before = {})
      : offset(at), bytes(std::move(record)), append(at_end), was(std::move(name_before)) {}

  long offset = 0;
  std::string bytes;
  // A new record at the end of the file; otherwise an existing record, rewritten whole.
  bool append = false;
  // A rewrite that changes the record's name (the sysop removing a player): the name and
  // number the record held before (its first 31 bytes). Empty: the name stays.
  std::string was;
};

struct SharedUpdate {
  // KRVAUSER.FIL cut to this many bytes before the record writes (a season that begins
  // without the old season's players).
  std::optional<long> records_cut;
  std::vector<RecordWrite> records;
  std::optional<std::string> index;     // the whole of index.hs, as text
  std::optional<std::string> bulletin;  // the whole of KORVA.HS, as text
};

// What reached the disk. A record write is refused when the file no longer holds what it
// was computed from (a record rewritten must still begin with its name and number, or with
// the ones it held before a change of name; a new record must start at the end of the file;
// a cut must not lengthen the file); then nothing at all is written.
struct UpdateResult {
  bool records = true, index = true, bulletin = true;
};

// Applies `update`; call it with the node lock held. When the intent file cannot be
// written (a directory that takes no new files) the steps are applied without it.
UpdateResult apply_shared_update(const SharedUpdate& update);

// A fault in the shared files that costs a score or the bulletin: on the local screen (and
// so in the log), and on standard error when no one watches the door.
void warn_sysop(const std::string& text);

// Applies what a node killed during its update left in the intent file, if anything; call it
// with the node lock held.
void finish_pending_update();

// Whether the record write fits KRVAUSER.FIL as it is now (`size` bytes; `at_offset` its
// bytes from the write's offset, up to a record's length): a record rewritten must still
// begin with its name and number (or, for a change of name that keeps the number, already
// begin with the new ones: a killed node may have written it), a new record must continue the file
// where it ends (or where a killed node's write of it ended). A write that does not fit is never
// made.
bool record_write_fits(long size, std::string_view at_offset, const RecordWrite& w);

// Whether a cut of KRVAUSER.FIL (`size` bytes now) to `cut` bytes fits it: at a record's
// boundary, never lengthening the file.
bool records_cut_fits(long size, long cut);

// The intent file's name and layout, for the tests and the maintenance tools. An intent
// holds, in this order: a cut of KRVAUSER.FIL ("T"), record writes ("R"; "A" appends, "P"
// rewrites, "C" rewrites with a change of name), the index ("I") and the bulletin ("B"),
// then a checksum ("E"). Intents written before cuts and changes of name existed read the
// same.
constexpr const char* INTENT_FILE = "KORVA.JNL";
std::string encode_intent(const SharedUpdate& update);
std::optional<SharedUpdate> decode_intent(const std::string& bytes);
