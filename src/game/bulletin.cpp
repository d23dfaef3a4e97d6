#include "game/bulletin.h"

#include <cstdio>
#include <cstring>

#include "console/output.h"
#include "console/platform.h"
#include "door/door_state.h"
#include "game/game_state.h"

NodeSync node_sync;

namespace {

using namespace layouts;

// Each file is written beside the one it replaces and renamed over it, so a reader (the
// BBS showing the bulletin, another node) or a crash never meets half a file.
constexpr const char* INDEX_TEMP = "INDEX.TMP";
constexpr const char* BULLETIN_TEMP = "KORVAHS.TMP";

void local_message(int handle, const char* text) {
  int21_write(handle, text, int(std::strlen(text)));
}

// Date, separator and point field at offset 31; the question number at offset 73. A record
// number that names no record of the file writes nothing.
void save_player_record(pc::DosStream* records) {
  if (!records || game.PlayerRecordNumber < 1) return;
  const long start = (long(game.PlayerRecordNumber) - 1) * RECORD_BYTES;
  pc::dos_fseek(records, 0, SEEK_END);
  if (pc::dos_ftell(records) < start + 78) return;

  char fields[SAVED_FIELDS_BYTES];
  format_saved_fields(fields, door.today_date, game.PointText);
  char question[QUESTION_BYTES];
  format_question_field(question, game.QuestionNumber);

  pc::dos_fseek(records, start + DATE_AT, SEEK_SET);
  pc::dos_fwrite(fields, 1, sizeof fields, records);
  pc::dos_fseek(records, start + QUESTION_AT, SEEK_SET);
  pc::dos_fwrite(question, 1, sizeof question, records);
  pc::dos_fflush(records);
}

// Writes a whole file beside `target` and renames it over `target`; false when any step
// failed (the target is then as it was).
bool replace_file(const char* temp, const char* target,
                  const std::function<void(pc::DosStream*)>& write) {
  pc::DosStream* out = pc::dos_fopen(temp, "w");
  if (!out) return false;
  write(out);
  const bool written = pc::dos_fflush(out) == 0;
  if (pc::dos_fclose(out) != 0 || !written || pc::dos_replace(temp, target) != 0) {
    pc::dos_remove(temp);
    return false;
  }
  return true;
}

}  // namespace

NodeLock::NodeLock(pc::DosStream* records) : records_(records) {
  if (!records_ || !node_sync.locking) {
    held_ = true;  // nothing to coordinate on
    return;
  }
  if (pc::dos_flock(records_, NODE_LOCK_OFFSET, NODE_LOCK_LENGTH, true, 0) != 0) {
    if (node_sync.lock_busy) node_sync.lock_busy();
    if (pc::dos_flock(records_, NODE_LOCK_OFFSET, NODE_LOCK_LENGTH, true, NODE_LOCK_WAIT_MS) != 0)
      return;
  }
  locked_ = held_ = true;
}

NodeLock::~NodeLock() {
  if (locked_) pc::dos_flock(records_, NODE_LOCK_OFFSET, NODE_LOCK_LENGTH, false);
}

int16_t update_bulletin() {
  door_ansi_puts(GameColors[0]);
  door_cls();
  door_gotoxy(11, 9);
  door_puts("Please wait while I update the High Score Bulletin\n\r");

  std::snprintf(game.PointText, sizeof game.PointText, "%ld", long(game.PlayerPoints));
  pc::DosStream* records = pc::dos_fopen(RECORDS_FILE, "r+");
  int16_t result = 1;
  {
    NodeLock lock(records);
    save_player_record(records);
    pc::DosStream* index = lock.held() ? pc::dos_fopen(INDEX_FILE, "r") : nullptr;
    if (!lock.held()) {
      local_message(2, "\n\n\n       High Score Bulletin busy on another node: not updated");
    } else if (!index) {
      local_message(2, "\n\n\n       ERROR! File cannot be accessed!, Please notify SysOp!");
      delay_ms(2000);
    } else {
      char slots[SLOTS][SLOT_CHARS] = {};
      for (auto& slot : slots)
        if (!pc::dos_fgets(slot, 79, index)) slot[0] = 0;
      pc::dos_fclose(index);
      enter_player(slots, long(game.PlayerPoints), game.PlayerName);
      if (node_sync.inside) node_sync.inside();

      const bool index_written = replace_file(INDEX_TEMP, INDEX_FILE, [&](pc::DosStream* out) {
        pc::dos_fputs(index_text(slots).c_str(), out);
      });
      if (!index_written) {
        local_message(1, "\n\nError opening/writing File \"Index.hs\"");
      } else if (replace_file(BULLETIN_TEMP, BULLETIN_FILE, [&](pc::DosStream* out) {
                   pc::dos_fputs(bulletin_text(slots).c_str(), out);
                 })) {
        result = 0;
      }
    }
  }
  if (records) pc::dos_fclose(records);
  return result;
}
