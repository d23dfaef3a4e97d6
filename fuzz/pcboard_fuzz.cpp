// PCBOARD.SYS of any content, fed to the reader as bytes: read within the field sizes, or
// refused.
#include "fuzz_support.h"
#include "session/dropfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset();
  const std::optional<DropInfo> info = parse_pcboard_sys({data, size}, drop_info_of(door));
  if (info) {
    if (info->pcboard_read != 1) __builtin_trap();
    // The colon at offset 114 (past a short file's end the image holds zeros) picks the layout.
    bool colon = size > 114 && data[114] == ':';
    if ((info->pcboard_old_layout == 0) != colon) __builtin_trap();
    apply_drop_info(*info);
    fuzz::check_fields();
  } else if (size > 0 && door.pcboard_read != 0) {
    __builtin_trap();  // a refused file changes nothing
  }
  fuzz::release();
  return 0;
}
