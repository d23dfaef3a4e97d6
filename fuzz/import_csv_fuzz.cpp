// korvaq's CSV import over text of any content: the first byte chooses the header mode,
// the rest is the pack. Every question taken fits the door; nothing crashes or leaks.
#include "import_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const sysop::Pack pack = sysop::read_csv(text, fuzz::import_options(data[0]));
  if (pack.by_entry) __builtin_trap();
  fuzz::check_pack(pack, text);
  return 0;
}
