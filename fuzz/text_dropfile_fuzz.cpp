// Text drop files of any content, fed to the reader as bytes. The first byte chooses the
// kind (CALLINFO.BBS, DORINFOn.DEF, GENERIC.SYS or the 52-line file); the rest is the file.
#include "fuzz_support.h"
#include "session/dropfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::reset();
  int16_t DoorState::*kinds[] = {&DoorState::drop_is_callinfo, &DoorState::drop_is_dorinfo,
                                 &DoorState::drop_is_generic, &DoorState::drop_is_other};
  door.*kinds[data[0] % 4] = 1;
  const std::optional<DropInfo> info =
      parse_text_dropfile({data + 1, size - 1}, drop_info_of(door));
  // Only an empty file is refused: every other one is read.
  if (info.has_value() != (size > 1)) __builtin_trap();
  if (info) {
    apply_drop_info(*info);
    fuzz::check_fields();
  }
  fuzz::release();
  return 0;
}
