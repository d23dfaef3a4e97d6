// The player records and the high-score index as the door reads them, and the index and
// bulletin the door would write from the records.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "game/file_layouts.h"

namespace sysop {

struct RecordSlot {
  long position = 0;  // 1-based
  layouts::PlayerRecord record;
  std::string damage;  // empty for a sound record
  bool sound() const { return damage.empty(); }
};

// Every record of KRVAUSER.FIL's bytes by position (a cut-short last one included).
std::vector<RecordSlot> read_records(std::string_view disk);

// The eleven work slots of the door's update.
struct Slots {
  char s[layouts::SLOTS][layouts::SLOT_CHARS] = {};
};

struct Entry {
  long points = 0;
  std::string name;
};
// The listed entries of sorted slots, highest first (slots 11 down to 2).
std::vector<Entry> listed_entries(const Slots& sorted);

// The slots the door's updates leave when every tested player's last test is replayed, in
// the order of their last game's date (record order within a day), from an empty index.
// `last` names the player whose update came last that day, when that is known (the
// caller's fresh entry in what is left of an index).
Slots replay(const std::vector<RecordSlot>& records, const std::string& last = "");

// The name of the fresh entry (the one that ends LF CR) in index.hs bytes; empty if none.
std::string fresh_entry_name(std::string_view index_disk);

// The index and bulletin bytes on disk for sorted slots.
std::string index_bytes(const Slots& sorted);
std::string bulletin_bytes(const Slots& sorted);

// Days since a fixed day for a MM/DD/YY date (years 80-99 are 19xx, the rest 20xx).
long date_order(std::string_view date);

}  // namespace sysop
