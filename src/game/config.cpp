#include "game/config.h"

#include <cstring>

#include "console/output.h"
#include "door/timekeeping.h"
#include "game/game_state.h"
#include "host/door_log.h"
#include "pc/dos_stream.h"
#include "platform/platform.h"

namespace {
constexpr int READ_BUFFER = 240;

// Copies one line (up to its LF or the end of the data) into a name field, cut to what the
// field holds, and appends the one trailing space. Returns where the next line starts.
const char* take_line(const char* p, const char* end, char* field, size_t field_size) {
  size_t n = 0;
  while (p < end && *p != '\n') {
    if (n + 2 < field_size) field[n++] = *p;
    ++p;
  }
  field[n++] = ' ';
  field[n] = 0;
  return p < end ? p + 1 : p;
}
}  // namespace

void read_config() {
  pc::DosStream* f = pc::dos_fopen("KORVA.CFG", "r");
  if (!f) {
    host::log_event("error",
                    "KORVA.CFG cannot be opened: the caller saw \"ERROR!!  Config File "
                    "NOT Found\" and the BBS and sysop names are empty");
    door_puts("ERROR!!  Config File NOT Found");
    door_delay(2000);
    return;
  }
  char buffer[READ_BUFFER];
  int length = 0;
  for (int c; (c = pc::dos_fgetc(f)) != pc::DOS_EOF;)
    if (length < READ_BUFFER) buffer[length++] = char(c);
  pc::dos_fclose(f);
  const char* end = buffer + length;
  const char* next = take_line(buffer, end, game.BbsName, sizeof game.BbsName);
  take_line(next, end, game.SysopName, sizeof game.SysopName);
}
