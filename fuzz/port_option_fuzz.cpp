// The PORT: option from any two command-line words: the input up to its first NUL is the
// third word, the rest the second.
#include "fuzz_support.h"
#include "session/dropfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset();
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  std::string third = input.substr(0, split);
  std::string second = split == std::string::npos ? "" : input.substr(split + 1);
  second = second.substr(0, second.find('\0'));
  door.local_mode = 1;
  int16_t result = parse_port_option(third.c_str(), second.c_str());
  if (result == 1 && door.port_option_given == 1) {
    int irq = door.com_vector - 8;
    if (irq < 0 || irq > 7 || door.com_pic_mask != (1 << irq) || door.local_mode != 0)
      __builtin_trap();
  } else if (result == 1) {
    if (door.local_mode != 1) __builtin_trap();  // no option: nothing changed
  } else if (result != 0 || door.local_mode != 1 || door.port_option_given) {
    __builtin_trap();
  }
  fuzz::release();
  return 0;
}
