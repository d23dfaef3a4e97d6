// KORVA.DAT of any content, read as the rooms read it. Bytes 0-1 are the player's position
// in the file (any 16-bit value, as a damaged record may give), the rest is the file.
#include "fuzz_support.h"
#include "game/game_state.h"
#include "game/questions.h"
#include "pc/dos_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz::reset();
  game = GameState{};
  door.call_ended = 1;  // the missing-file prompt returns at once
  fuzz::enter_temp_dir();
  game.QuestionNumber = int16_t(data[0] | data[1] << 8);
  fuzz::write_input("KORVA.DAT", data + 2, size - 2);
  QuestionRecord record;
  pc::DosStream* file = open_next_question(record);
  if (file) {
    if (game.QuestionNumber < 1 || game.QuestionNumber > LAST_QUESTION) __builtin_trap();
    fuzz::check_terminated(record.question);
    fuzz::check_terminated(record.answer);
    const int n = draw_answer_mask(record.answer, 13, 10);
    if (n < 1 || n > int(sizeof record.answer)) __builtin_trap();
    pc::dos_fclose(file);
  }
  fuzz::release();
  return 0;
}
