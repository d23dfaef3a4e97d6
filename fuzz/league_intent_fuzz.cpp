// A league intent file (LEAGUE.JNL) of any content, as a kill, a full disk or a hand may
// leave it: read back, it is a whole change or nothing. Nothing crashes or reads past the
// file; what is read writes itself again byte for byte, and every copy names a file the
// change wrote before it.
#include <cstdint>
#include <string>

#include "league/league_intent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto change = league::decode_intent(bytes);
  if (!change) return 0;
  if (league::encode_intent(*change) != bytes) __builtin_trap();
  for (size_t i = 0; i < change->steps.size(); ++i) {
    const league::Step& s = change->steps[i];
    if (s.mode > 0777) __builtin_trap();
    if (s.kind == league::Step::Kind::copy &&
        (std::stoul(s.bytes) >= i ||
         change->steps[std::stoul(s.bytes)].kind != league::Step::Kind::replace))
      __builtin_trap();
  }
  return 0;
}
