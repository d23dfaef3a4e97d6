// A league game file of any content, as binkd may deliver it to the hub or a member: split
// from its signature and checked against a key, then its fields read whatever the signature
// said (a file signed by a member's own key is no safer). Nothing crashes or reads past the
// file; whatever is taken keeps within the league's bounds.
#include <cstdint>
#include <string>

#include "league/game_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  static const league::PublicKey key = [] {
    league::PublicKey pk{};
    league::from_hex("04ad2983be018cdf45a7ccacfd7a4881b5f1cf7e56736b23f21917057b24d472", pk);
    return pk;
  }();
  std::string reason;
  const auto f = league::split_signed(bytes, reason);
  if (!f) {
    if (reason.empty()) __builtin_trap();
    return 0;
  }
  league::signature_holds(*f, key);
  if (f->kind == league::SignedFile::Kind::standings) {
    if (const auto s = league::read_standings(f->body, reason)) {
      if (s->players.size() > league::MAX_PLAYERS || s->season == 0) __builtin_trap();
      for (const auto& p : s->players)
        if (!league::fit_name(p.name, league::MAX_NAME_CHARS)) __builtin_trap();
    }
  } else if (const auto t = league::read_table(f->body, reason)) {
    if (t->entries.size() > league::TABLE_ENTRIES) __builtin_trap();
    for (const auto& e : t->entries)
      if (!league::fit_name(e.name, league::MAX_NAME_CHARS) ||
          !league::fit_name(e.board, league::MAX_NAME_CHARS))
        __builtin_trap();
  }
  return 0;
}
