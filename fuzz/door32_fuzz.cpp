// DOOR32.SYS of any content: read, or refused with the read message; a file that is read
// names a comm type the program knows and a caller's name without control bytes.
#include "fuzz_support.h"
#include "session/dropfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset();
  door.drop_is_door32 = door.drop_is_other = 1;
  std::string path = fuzz::write_input("DOOR32.SYS", data, size);
  int16_t result = read_text_dropfile(path.c_str());
  if (result != 0 && result != 1) __builtin_trap();
  if (result == 0) {
    if (door.door32_comm_type < 0 || door.door32_comm_type > 2) __builtin_trap();
    if ((door.com_port == 0) != (door.door32_comm_type == 0)) __builtin_trap();
    for (const char* p = door.user_name; *p; ++p)
      if (uint8_t(*p) < 0x20 || uint8_t(*p) == 0x7F) __builtin_trap();
    fuzz::check_fields();
  } else if (door.dropfile_image || door.dropfile_handle != -1) {
    __builtin_trap();
  }
  fuzz::release();
  return 0;
}
