/*
 * Reads player records and rebuilds the high-score index from them. read_records gives the slots
 * that replay sorts by date and enters one by one into Slots, the state that listed_entries,
 * index_bytes and bulletin_bytes then take. fresh_entry_name finds in old index bytes a name that
 * replay can take as `last`, which settles who comes last on the latest day.
 */
#include "sysop/scores.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sysop/door_text.h"

namespace sysop {

std::vector<RecordSlot> read_records(std::string_view disk) {
  std::vector<RecordSlot> out;
  for (size_t at = 0; at < disk.size(); at += size_t(layouts::RECORD_BYTES)) {
    RecordSlot slot;
    slot.position = long(out.size()) + 1;
    slot.damage = layouts::parse_record(disk.substr(at, size_t(layouts::RECORD_BYTES)),
                                        slot.position, slot.record);
    out.push_back(std::move(slot));
  }
  return out;
}

std::vector<Entry> listed_entries(const Slots& sorted) {
  std::vector<Entry> out;
  // The slots run from lowest to highest, so the walk is downwards; s[0] is not listed.
  for (int s = layouts::SLOTS - 1; s >= 1; --s) {
    const char* slot = sorted.s[s];
    if (!*slot) continue;
    Entry e;
    e.points = std::strtol(slot, nullptr, 10);
    const size_t length = std::strlen(slot);
    if (length >= size_t(layouts::NAME_COLUMN - 1)) {
      const char* name = slot + layouts::NAME_COLUMN - 1;
      e.name.assign(name, std::strcspn(name, "\r\n"));
    }
    out.push_back(std::move(e));
  }
  return out;
}

long date_order(std::string_view date) {
  if (date.size() < 8) return 0;
  const long month = std::atol(std::string(date.substr(0, 2)).c_str());
  const long day = std::atol(std::string(date.substr(3, 2)).c_str());
  long year = std::atol(std::string(date.substr(6, 2)).c_str());
  year += year >= 80 ? 1900 : 2000;
  // Every month counts 31 days and a year 372, so the result orders dates but does not count the
  // days between them: 12/31/99 gives 744031 and 01/01/00 gives 744032.
  return year * 372 + month * 31 + day;
}

Slots replay(const std::vector<RecordSlot>& records, const std::string& last) {
  std::vector<const RecordSlot*> tested;
  for (const auto& r : records)
    if (r.sound() && r.record.tested()) tested.push_back(&r);
  std::stable_sort(tested.begin(), tested.end(), [](const RecordSlot* a, const RecordSlot* b) {
    return date_order(a->record.date) < date_order(b->record.date);
  });
  if (!tested.empty() && !last.empty()) {
    const long latest = date_order(tested.back()->record.date);
    const auto it = std::find_if(tested.begin(), tested.end(), [&](const RecordSlot* r) {
      return r->record.name == last && date_order(r->record.date) == latest;
    });
    // Moves only that player to the end: A, B, C with `last` A becomes B, C, A. A name not tested
    // on the latest date changes nothing.
    if (it != tested.end()) std::rotate(it, it + 1, tested.end());
  }
  Slots sorted;
  for (const RecordSlot* r : tested) {
    // The next update reads the index back into slots 1-10, highest first; text mode drops
    // the CR of the last fresh entry.
    Slots read;
    // Copies s[10] down to s[1] into s[0] up to s[9]: the lowest entry falls out, and the last
    // slot is empty when enter_player runs.
    for (int i = 0; i < layouts::LISTED; ++i) {
      char* w = read.s[i];
      for (const char* p = sorted.s[layouts::SLOTS - 1 - i]; *p; ++p)
        if (*p != '\r') *w++ = *p;
    }
    layouts::enter_player(read.s, r->record.points, r->record.name.c_str());
    sorted = read;
  }
  return sorted;
}

std::string fresh_entry_name(std::string_view disk) {
  // The entry ends LF CR in memory, and to_disk puts a CR before the LF, hence CR LF CR.
  const size_t mark = disk.find("\r\n\r");
  if (mark == std::string_view::npos) return "";
  const size_t previous = disk.substr(0, mark).rfind('\n');
  const size_t start = previous == std::string_view::npos ? 0 : previous + 1;
  const std::string line(disk.substr(start, mark - start));
  size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits < size_t(layouts::KEY_CHARS) || line.size() <= digits + 27) return "";
  return line.substr(digits + 27);
}

std::string index_bytes(const Slots& sorted) {
  return to_disk(layouts::index_text(sorted.s));
}

std::string bulletin_bytes(const Slots& sorted) {
  return to_disk(layouts::bulletin_text(sorted.s));
}

}  // namespace sysop
