#include "game/bulletin.h"

#include <cstdio>
#include <cstring>

#include "console/cp437.h"
#include "console/output.h"
#include "console/platform.h"
#include "door/door_state.h"
#include "game/game_state.h"

NodeSync node_sync;

namespace {

constexpr const char* RECORDS_FILE = "KRVAUSER.FIL";
constexpr const char* INDEX_FILE = "index.hs";
constexpr const char* BULLETIN_FILE = "KORVA.HS";
// Each file is written beside the one it replaces and renamed over it, so a reader (the
// BBS showing the bulletin, another node) or a crash never meets half a file.
constexpr const char* INDEX_TEMP = "INDEX.TMP";
constexpr const char* BULLETIN_TEMP = "KORVAHS.TMP";

constexpr long RECORD_BYTES = 81;
// The node lock byte: far past the records of any file the game writes.
constexpr long NODE_LOCK_OFFSET = 0x40000000L;

constexpr int SLOTS = 11;
constexpr int SLOT_CHARS = 80;
constexpr int NAME_COLUMN = 34;
constexpr int KEY_CHARS = 6;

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

  char fields[35] = {};
  std::memcpy(fields, door.today_date, 8);
  fields[8] = ' ';
  // The point text, then NULs to the end of its 26 bytes.
  std::memcpy(fields + 9, game.PointText, strnlen(game.PointText, 25));
  char question[5] = {' ', ' ', ' ', ' ', 0};
  char digits[8];
  const int length = std::snprintf(digits, sizeof digits, "%d", game.QuestionNumber);
  std::memcpy(question, digits, size_t(length) + (length < 5 ? 1 : 0));

  pc::dos_fseek(records, start + 31, SEEK_SET);
  pc::dos_fwrite(fields, 1, sizeof fields, records);
  pc::dos_fseek(records, start + 73, SEEK_SET);
  pc::dos_fwrite(question, 1, sizeof question, records);
  pc::dos_fflush(records);
}

// The slot's name: its text from column 34 up to the line end.
bool slot_is_player(const char* slot) {
  const size_t length = std::strlen(slot);
  if (length < NAME_COLUMN - 1) return false;
  const char* name = slot + NAME_COLUMN - 1;
  const size_t name_length = std::strcspn(name, "\n");
  return name_length == std::strlen(game.PlayerName) &&
         std::memcmp(name, game.PlayerName, name_length) == 0;
}

size_t digit_run(const char* s) {
  size_t n = 0;
  while (s[n] >= '0' && s[n] <= '9') ++n;
  return n;
}

// The first six characters as unsigned bytes, strncmp-like (an empty text is lowest). Totals
// of a million or more have more than six digits: a longer digit run is the higher total,
// and runs of one length compare whole, so they rank by value too.
int compare_keys(const char* a, const char* b) {
  const size_t da = digit_run(a), db = digit_run(b);
  size_t key = KEY_CHARS;
  if (da > KEY_CHARS || db > KEY_CHARS) {
    if (da != db && da >= KEY_CHARS && db >= KEY_CHARS) return da < db ? -1 : 1;
    if (da == db) key = da;
  }
  for (size_t i = 0; i < key; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) break;
  }
  return 0;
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

void write_bulletin(pc::DosStream* out, char (*slots)[SLOT_CHARS]) {
  char rule[44];
  std::memset(rule, cp437("═").bytes[0], 43);
  rule[43] = 0;
  char line[128];
  std::snprintf(line, sizeof line, "%20s%s%24s\n", "", "Zenthoria", "");
  pc::dos_fputs(line, out);
  std::snprintf(line, sizeof line, "%13s%s%17s\n", "", rule, "");
  pc::dos_fputs(line, out);
  std::snprintf(line, sizeof line, "%25s%s%31s\n", "", "TOP RANKED CADETS", "");
  pc::dos_fputs(line, out);
  std::snprintf(line, sizeof line, "%13s%s%17s\n", "", rule, "");
  pc::dos_fputs(line, out);
  for (int s = SLOTS - 1; s >= 1; --s) {
    pc::dos_fputs("              ", out);
    pc::dos_fputs(slots[s], out);
  }
}

}  // namespace

NodeLock::NodeLock(pc::DosStream* records) : records_(records) {
  if (!records_ || !node_sync.locking) {
    held_ = true;  // nothing to coordinate on
    return;
  }
  if (pc::dos_flock(records_, NODE_LOCK_OFFSET, 1, true, 0) != 0) {
    if (node_sync.lock_busy) node_sync.lock_busy();
    if (pc::dos_flock(records_, NODE_LOCK_OFFSET, 1, true, NODE_LOCK_WAIT_MS) != 0) return;
  }
  locked_ = held_ = true;
}

NodeLock::~NodeLock() {
  if (locked_) pc::dos_flock(records_, NODE_LOCK_OFFSET, 1, false);
}

void sort_bulletin_entries(char (*slots)[80], int count) {
  char swap[SLOT_CHARS];
  for (int i = 0; i < count - 1; ++i)
    for (int j = i + 1; j < count; ++j)
      if (compare_keys(slots[i], slots[j]) > 0) {
        std::memcpy(swap, slots[i], SLOT_CHARS);
        std::memcpy(slots[i], slots[j], SLOT_CHARS);
        std::memcpy(slots[j], swap, SLOT_CHARS);
      }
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
      int mine = SLOTS - 1;
      for (int s = 0; s < SLOTS - 1; ++s)
        if (slot_is_player(slots[s])) mine = s;
      std::snprintf(slots[mine], SLOT_CHARS, "%06ld%27s%s\n\r", long(game.PlayerPoints), "",
                    door.user_name);
      pc::dos_fclose(index);
      sort_bulletin_entries(slots, SLOTS);
      if (node_sync.inside) node_sync.inside();

      const bool index_written = replace_file(INDEX_TEMP, INDEX_FILE, [&](pc::DosStream* out) {
        for (int s = SLOTS - 1; s >= 1; --s) pc::dos_fputs(slots[s], out);
      });
      if (!index_written) {
        local_message(1, "\n\nError opening/writing File \"Index.hs\"");
      } else if (replace_file(BULLETIN_TEMP, BULLETIN_FILE,
                              [&](pc::DosStream* out) { write_bulletin(out, slots); })) {
        result = 0;
      }
    }
  }
  if (records) pc::dos_fclose(records);
  return result;
}
