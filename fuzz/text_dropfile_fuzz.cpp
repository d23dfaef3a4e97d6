// Text drop files of any content. The first byte chooses the kind (CALLINFO.BBS,
// DORINFOn.DEF, GENERIC.SYS or the 52-line file); the rest is the file.
#include "fuzz_support.h"
#include "session/dropfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::reset();
  int16_t DoorState::*kinds[] = {&DoorState::drop_is_callinfo, &DoorState::drop_is_dorinfo,
                                 &DoorState::drop_is_generic, &DoorState::drop_is_other};
  door.*kinds[data[0] % 4] = 1;
  std::string path = fuzz::write_input("DROPFILE", data + 1, size - 1);
  int16_t result = read_text_dropfile(path.c_str());
  // Only an empty file is refused: every other one is read.
  if (result != (size == 1 ? 1 : 0)) __builtin_trap();
  if (result == 0 && door.dropfile_readonly != 1) __builtin_trap();
  fuzz::check_fields();
  fuzz::release();
  return 0;
}
