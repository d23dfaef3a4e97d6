#include "game/bulletin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/output.h"
#include "door/door_state.h"
#include "game/game_state.h"
#include "game/shared_update.h"
#include "host/door_log.h"
#include "host/writable.h"
#include "platform/platform.h"

NodeSync node_sync;

namespace {

using namespace layouts;

void local_message(int handle, const char* text) {
  int21_write(handle, text, int(std::strlen(text)));
}

// The call's points go onto the total the record holds now, which may have changed since
// sign-in: the sysop began a new season, or the player's test on another node was saved.
void add_earnings_to(const std::string& record) {
  char stored[26] = {};
  std::memcpy(stored, record.data() + POINTS_AT, 25);
  const long earned = long(game.PlayerPoints) - long(game.RecordedPoints);
  game.PlayerPoints = int32_t(std::strtol(stored, nullptr, 10) + earned);
  game.RecordedPoints = game.PlayerPoints;
  std::snprintf(game.PointText, sizeof game.PointText, "%ld", long(game.PlayerPoints));
}

// The caller's record as it is on disk now, when it still holds the caller's name and
// number at the place that number names: the door never writes a record other than the one
// it read for this caller.
bool read_own_record(pc::DosStream* records, std::string& bytes) {
  if (!records || game.PlayerRecordNumber < 1) return false;
  const long start = (long(game.PlayerRecordNumber) - 1) * RECORD_BYTES;
  bytes.assign(size_t(RECORD_BYTES), '\0');
  if (pc::dos_fseek(records, start, SEEK_SET) != 0 ||
      pc::dos_fread(bytes.data(), 1, bytes.size(), records) != bytes.size())
    return false;
  char number[6] = {};
  std::memcpy(number, bytes.data() + NUMBER_AT, 5);
  return record_holds_name(bytes.data(), game.PlayerName) &&
         std::strtol(number, nullptr, 10) == game.PlayerRecordNumber &&
         bytes.compare(79, 2, "\r\n") == 0;
}

// The caller's record as it stands (read_own_record), with the call's points taken onto it.
bool take_own_record(pc::DosStream* records, std::string& bytes) {
  if (!read_own_record(records, bytes)) return false;
  add_earnings_to(bytes);
  return true;
}

// Why the record at PlayerRecordNumber is no longer the caller's, for the sysop; returns
// the reason.
std::string say_record_gone(const std::string& record) {
  char why[100], text[160];
  if (record.compare(NAME_AT, NAME_BYTES, REMOVED_NAME) == 0) {
    std::snprintf(why, sizeof why, "%s was removed by the sysop", game.PlayerName);
    std::snprintf(text, sizeof text, "\r\nKRVAUSER.FIL: %s: this test is not saved\r\n", why);
  } else {
    std::snprintf(why, sizeof why, "record %ld no longer holds %s", long(game.PlayerRecordNumber),
                  game.PlayerName);
    std::snprintf(text, sizeof text, "\r\nKRVAUSER.FIL: %s: nothing is saved\r\n", why);
  }
  local_message(2, text);
  return why;
}

// Date, separator and point field at offset 31; the question number at offset 73.
RecordWrite saved_record(std::string bytes) {
  char fields[SAVED_FIELDS_BYTES];
  format_saved_fields(fields, door.today_date, game.PointText);
  char question[QUESTION_BYTES];
  format_question_field(question, game.QuestionNumber);
  bytes.replace(DATE_AT, sizeof fields, fields, sizeof fields);
  bytes.replace(QUESTION_AT, sizeof question, question, sizeof question);
  return RecordWrite{(long(game.PlayerRecordNumber) - 1) * RECORD_BYTES, std::move(bytes), false};
}

}  // namespace

NodeLock::NodeLock(pc::DosStream* records) : records_(records) {
  if (!records_) {
    held_ = true;  // nothing to coordinate on
    return;
  }
  if (node_sync.locking &&
      pc::dos_flock(records_, NODE_LOCK_OFFSET, NODE_LOCK_LENGTH, true, 0) != 0) {
    if (node_sync.lock_busy) node_sync.lock_busy();
    if (pc::dos_flock(records_, NODE_LOCK_OFFSET, NODE_LOCK_LENGTH, true, NODE_LOCK_WAIT_MS) != 0)
      return;
  }
  locked_ = node_sync.locking;
  held_ = true;
  // A node killed in the middle of an update leaves it to be finished by the next holder,
  // before anything is read.
  finish_pending_update();
}

NodeLock::~NodeLock() {
  if (locked_) pc::dos_flock(records_, NODE_LOCK_OFFSET, NODE_LOCK_LENGTH, false);
}

int16_t update_bulletin(std::string* not_saved) {
  std::string unsaved_why;
  std::string& why = not_saved ? *not_saved : unsaved_why;
  why.clear();
  door_ansi_puts(GameColors[0]);
  door_cls();
  door_gotoxy(11, 9);
  door_puts("Please wait while I update the High Score Bulletin\n\r");

  std::snprintf(game.PointText, sizeof game.PointText, "%ld", long(game.PlayerPoints));
  if (game.PlayerRecordNumber < 1) {
    local_message(2, "\r\nA guest's test is not saved\r\n");
    why = "a guest";
    return 1;
  }
  // Read and written in binary: the record's fields hold no line end, so the bytes are the
  // ones text mode would write, and reading them shows the record exactly as stored.
  pc::DosStream* records = pc::dos_fopen(RECORDS_FILE, "r+b");
  int16_t result = 1;
  {
    NodeLock lock(records);
    std::string record;
    pc::DosStream* index = nullptr;
    if (!records) {
      local_message(2, "\r\nKRVAUSER.FIL cannot be opened for writing: nothing is saved\r\n");
      why = "KRVAUSER.FIL cannot be opened for writing";
    } else if (!lock.held()) {
      local_message(2, "\n\n\n       High Score Bulletin busy on another node: nothing is saved");
      why = "other nodes kept KRVAUSER.FIL locked";
    } else if (!take_own_record(records, record)) {
      why = say_record_gone(record);
    } else if (!(index = pc::dos_fopen(INDEX_FILE, "r"))) {
      // As ever, the record is saved and the bulletin left as it was. A name holding what
      // is never read (a pipe, a device, a directory) is told by what it is.
      const std::string path = pc::resolve_dos_path(INDEX_FILE);
      if (const std::string kind = path.empty() ? "" : host::kind_if_not_regular(path, true);
          !kind.empty())
        warn_sysop(std::string("\r\n") + INDEX_FILE + " is " + kind +
                   ", not a regular file: index.hs and KORVA.HS are left as they were\r\n");
      SharedUpdate update;
      update.records.push_back(saved_record(record));
      if (!apply_shared_update(update).records) why = "KRVAUSER.FIL could not be written";
      local_message(2, "\n\n\n       ERROR! File cannot be accessed!, Please notify SysOp!");
      delay_ms(2000);
    } else {
      char slots[SLOTS][SLOT_CHARS] = {};
      for (auto& slot : slots)
        if (!pc::dos_fgets(slot, 79, index)) slot[0] = 0;
      pc::dos_fclose(index);
      enter_player(slots, long(game.PlayerPoints), game.PlayerName);
      if (node_sync.inside) node_sync.inside();

      SharedUpdate update;
      update.records.push_back(saved_record(record));
      update.index = index_text(slots);
      update.bulletin = bulletin_text(slots);
      const UpdateResult done = apply_shared_update(update);
      if (done.records && !done.index)
        local_message(1, "\n\nError opening/writing File \"Index.hs\"");
      else if (!done.records)
        local_message(2, "\r\nKRVAUSER.FIL could not be written: nothing is saved\r\n");
      if (!done.records) why = "KRVAUSER.FIL could not be written";
      result = done.records && done.index && done.bulletin ? 0 : 1;
    }
  }
  if (records) pc::dos_fclose(records);
  return result;
}

void save_test(long points_before) {
  const long earned = long(game.PlayerPoints) - points_before;
  std::string not_saved;
  update_bulletin(&not_saved);
  const std::string points = std::to_string(earned) + " points earned, ";
  if (game.PlayerRecordNumber < 1)
    host::log_event("test", points + "total " + std::to_string(long(game.PlayerPoints)) +
                                " (a guest: not saved)");
  else if (!not_saved.empty())
    host::log_event("test", points + "not saved: " + not_saved);
  else
    host::log_event("test", points + "total " + std::to_string(long(game.PlayerPoints)));
}
