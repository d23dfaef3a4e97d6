// KORVA.CFG of any content, read as the game reads it: two names, each within its field and
// followed by the one space the game appends.
#include "fuzz_support.h"
#include "game/config.h"
#include "game/game_state.h"

namespace {
// A NUL in the file is a character of the name too, and ends it early as a text: then only
// the field's bounds can be checked.
void check_name(const char* name, size_t size, bool nul_in_file) {
  const size_t length = strnlen(name, size);
  if (length == size) __builtin_trap();
  if (!nul_in_file && (length == 0 || name[length - 1] != ' ')) __builtin_trap();
  if (std::memchr(name, '\n', length) || std::memchr(name, '\r', length)) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset();
  game = GameState{};
  fuzz::enter_temp_dir();
  fuzz::write_input("KORVA.CFG", data, size);
  read_config();
  const bool nul = std::memchr(data, 0, size) != nullptr;
  check_name(game.BbsName, sizeof game.BbsName, nul);
  check_name(game.SysopName, sizeof game.SysopName, nul);
  fuzz::release();
  return 0;
}
