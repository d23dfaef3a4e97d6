// The intent file KORVA.JNL of any content, as the next node to take the lock finds it (any
// local user who can write the door directory can leave one): an intent that reads whole
// reads back the same once written again, and applying it to a sound directory leaves
// KRVAUSER.FIL whole records, each still at the number it holds, and no intent file behind.
#include <filesystem>

#include "fuzz_support.h"
#include "game/bulletin.h"
#include "game/shared_update.h"
#include "pc/dos_stream.h"

namespace {

bool same(const SharedUpdate& a, const SharedUpdate& b) {
  if (a.records_cut != b.records_cut || a.index != b.index || a.bulletin != b.bulletin ||
      a.records.size() != b.records.size())
    return false;
  for (size_t i = 0; i < a.records.size(); ++i)
    if (a.records[i].offset != b.records[i].offset || a.records[i].bytes != b.records[i].bytes ||
        a.records[i].append != b.records[i].append || a.records[i].was != b.records[i].was)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset();
  fuzz::enter_temp_dir();
  const std::string intent(reinterpret_cast<const char*>(data), size);
  const std::optional<SharedUpdate> update = decode_intent(intent);
  if (update) {
    const std::optional<SharedUpdate> again = decode_intent(encode_intent(*update));
    if (!again || !same(*update, *again)) __builtin_trap();
  }

  fuzz::write_file("KRVAUSER.FIL",
                   fuzz::player_record("ANN", 1, "4000") + fuzz::player_record("BORIS", 2, "9000"));
  fuzz::write_file("index.hs", "");
  fuzz::write_file(INTENT_FILE, intent);
  pc::DosStream* records = pc::dos_fopen("KRVAUSER.FIL", "r+b");
  if (!records) __builtin_trap();
  { NodeLock lock(records); }
  pc::dos_fclose(records);
  if (std::filesystem::exists(std::string(fuzz::temp_dir()) + "/" + INTENT_FILE)) __builtin_trap();
  const std::string after = fuzz::read_file("KRVAUSER.FIL");
  if (after.size() % 81 != 0) __builtin_trap();
  for (size_t at = 0; at < after.size(); at += 81)
    if (std::strtol(after.substr(at + 26, 5).c_str(), nullptr, 10) != long(at / 81 + 1))
      __builtin_trap();
  fuzz::release();
  return 0;
}
