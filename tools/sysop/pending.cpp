#include "sysop/pending.h"

#include <algorithm>

#include "game/file_layouts.h"
#include "game/shared_update.h"
#include "sysop/change_points.h"
#include "sysop/door_text.h"

namespace sysop {

ChangePoints change_points;

namespace {

// The door's own test before it writes a record of an intent.
bool fits(const std::string& records, const RecordWrite& w) {
  // The range is tested before substr, which throws for a start past the end. An offset equal to
  // the size passes this test: it is a write that extends the file.
  if (w.offset < 0 || size_t(w.offset) > records.size()) return false;
  return record_write_fits(
      long(records.size()),
      std::string_view(records).substr(size_t(w.offset), size_t(layouts::RECORD_BYTES)), w);
}

// KRVAUSER.FIL's bytes once the update's cut and record writes are made, each write checked
// as the door checks it; nullopt when one does not fit (nothing of the update is made).
std::optional<std::string> records_after(std::string records, const SharedUpdate& update) {
  if (const auto cut = update.records_cut) {
    if (!records_cut_fits(long(records.size()), *cut)) return std::nullopt;
    records.resize(size_t(*cut));
  }
  for (const RecordWrite& w : update.records)
    if (!fits(records, w)) return std::nullopt;
  for (const RecordWrite& w : update.records) {
    if (records.size() < size_t(w.offset) + w.bytes.size())
      records.resize(size_t(w.offset) + w.bytes.size());
    records.replace(size_t(w.offset), w.bytes.size(), w.bytes);
  }
  return records;
}

// What the intent holds; false for none, or one cut short (never applied: dropped).
bool pending(const DoorDir& dir, std::optional<SharedUpdate>& update, bool& present) {
  const auto journal = dir.read(INTENT_FILE);
  // `present` tells a missing file from one that does not decode, since both return false; the
  // callers report them differently.
  present = journal.has_value();
  if (!journal) return false;
  update = decode_intent(*journal);
  return update.has_value();
}

// The steps of an update, in the door's order: records, index, bulletin.
std::string apply_steps(const DoorDir& dir, const NodeLock& lock, const SharedUpdate& update) {
  const std::optional<std::string> records = records_after(lock.read_records(), update);
  if (!records) return "KRVAUSER.FIL changed under the update";
  if (update.records_cut && !lock.truncate_records(*update.records_cut))
    return "cannot cut KRVAUSER.FIL";
  // Every record written in one write, from the first that changes: the file is old or
  // new, never some records of each.
  if (!update.records.empty()) {
    long from = update.records.front().offset;
    for (const RecordWrite& w : update.records) from = std::min(from, w.offset);
    if (!lock.write_records(from, std::string_view(*records).substr(size_t(from))))
      return "cannot write KRVAUSER.FIL";
  }
  if (update.index)
    if (std::string failed = dir.replace(layouts::INDEX_FILE, to_disk(*update.index));
        !failed.empty())
      return failed;
  if (update.bulletin)
    if (std::string failed = dir.replace(layouts::BULLETIN_FILE, to_disk(*update.bulletin));
        !failed.empty())
      return failed;
  return "";
}

}  // namespace

std::string apply_update(const DoorDir& dir, const NodeLock& lock, const SharedUpdate& update) {
  // Without an intent file (a directory that takes no new files) the steps still run.
  const bool journaled = dir.replace(INTENT_FILE, encode_intent(update)).empty();
  const std::string failed = apply_steps(dir, lock, update);
  if (journaled) {
    before_change();
    dir.remove(INTENT_FILE);
  }
  return failed;
}

std::string overlay_pending(const DoorDir& dir, SharedBytes& files) {
  std::optional<SharedUpdate> update;
  bool present = false;
  if (!pending(dir, update, present))
    return present ? "KORVA.JNL was cut short by a stopped node: it is dropped" : "";
  std::optional<std::string> records = records_after(files.records, *update);
  if (!records) return "KORVA.JNL does not fit KRVAUSER.FIL any more: it is dropped";
  files.records = std::move(*records);
  if (update->index) files.index = to_disk(*update->index);
  if (update->bulletin) files.bulletin = to_disk(*update->bulletin);
  return "KORVA.JNL holds the update of a stopped node: the next node finishes it";
}

std::string finish_pending(const DoorDir& dir, const NodeLock& lock) {
  std::string removed;
  for (const std::string& name : dir.remove_leftover_temps(lock))
    removed += "\n" + name + ": removed, left by a korvaq run that was stopped";
  std::optional<SharedUpdate> update;
  bool present = false;
  const bool usable = pending(dir, update, present);
  if (!present) return removed.empty() ? "" : removed.substr(1);
  std::string what = "KORVA.JNL: a stopped node's update was cut short; dropped";
  if (usable)
    what = apply_steps(dir, lock, *update).empty()
               ? "KORVA.JNL: finished the update a stopped node left"
               : "KORVA.JNL: the update a stopped node left could not be finished; dropped";
  before_change();
  dir.remove(INTENT_FILE);
  return what + removed;
}

}  // namespace sysop
