// PCBOARD.SYS of any content: read within the field sizes, or rejected with its message.
#include "fuzz_support.h"
#include "session/dropfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset();
  std::string path = fuzz::write_input("PCBOARD.SYS", data, size);
  int16_t result = read_pcboard_sys(path.c_str(), 144);
  if (result != 0 && result != 1) __builtin_trap();
  if (result == 0) {
    if (!door.dropfile_image || door.dropfile_handle < 0) __builtin_trap();
    // The colon at offset 114 (past a short file's end the image holds zeros) picks the layout.
    bool colon = size > 114 && data[114] == ':';
    if ((door.pcboard_old_layout == 0) != colon) __builtin_trap();
  } else if (door.dropfile_image) {
    __builtin_trap();  // a rejected file leaves no image behind
  }
  fuzz::check_fields();
  fuzz::release();
  return 0;
}
