// The DOS console's ANSI driver over bytes of any content: the cursor never leaves the 80 by
// 25 screen.
#include "fuzz_support.h"
#include "pc/ansi_console.h"
#include "pc/video.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::SimClock clock;
  pc::Machine m(clock);
  pc::set_machine(&m);
  for (size_t i = 0; i < size; ++i) {
    m.console().output(data[i]);
    const int row = m.video().cursor_row(), col = m.video().cursor_col();
    if (row < 0 || row > 24 || col < 0 || col > 79) __builtin_trap();
  }
  pc::set_machine(nullptr);
  return 0;
}
