// DOOR32.SYS of any content, fed to the reader as bytes: read, or refused; a file that is
// read names a comm type the program knows and a caller's name without control bytes.
#include "fuzz_support.h"
#include "session/dropfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset();
  door.drop_is_door32 = door.drop_is_other = 1;
  const std::optional<DropInfo> info = parse_text_dropfile({data, size}, drop_info_of(door));
  if (info) {
    if (info->door32_comm_type < 0 || info->door32_comm_type > 2) __builtin_trap();
    if ((info->com_port == 0) != (info->door32_comm_type == 0)) __builtin_trap();
    apply_drop_info(*info);
    fuzz::check_fields();
  }
  fuzz::release();
  return 0;
}
