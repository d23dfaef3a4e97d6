// The users-file lookup over a file of any content. Bytes 0-1 are the record number, byte 2
// selects the old PCBOARD.SYS layout, the rest is the users file.
#include "fuzz_support.h"
#include "session/dropfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  fuzz::reset();
  door.user_record_no = int16_t(data[0] | data[1] << 8);
  door.pcboard_old_layout = data[2] & 1;
  std::string path = fuzz::write_input("USERS", data + 3, size - 3);
  int16_t result = read_users_record(path.c_str(), 400, door.users_record);
  if (result == 1) {
    if (!door.users_image || door.users_handle < 0) __builtin_trap();
  } else if (result != 0 || door.users_image || door.users_handle >= 0) {
    __builtin_trap();
  }
  fuzz::check_fields();
  for (int at : {0, 26, 51, 64, 78, 92, 99})
    if (!std::memchr(door.users_record + at, 0, 26)) __builtin_trap();
  fuzz::release();
  return 0;
}
