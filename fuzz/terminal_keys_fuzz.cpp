// The sysop terminal's key decoder over bytes of any content with pauses between them: every
// key it gives is a key (a character, an extended key or Ctrl-Break), never more keys than
// bytes, and once the terminal has been quiet nothing stays half read.
#include <cstddef>
#include <cstdint>

#include "host/terminal_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::KeyDecoder decoder;
  uint64_t now = 0;
  size_t bytes = 0, keys = 0;
  host::TermKey key;
  // Pairs: a byte, then how long the terminal paused after it (in 10 ms steps).
  for (size_t i = 0; i + 1 < size; i += 2) {
    decoder.feed(data[i], now);
    ++bytes;
    now += uint64_t(data[i + 1]) * 10'000'000;
    if (now >= decoder.deadline_ns()) decoder.quiet(now);
    while (decoder.next(key)) {
      ++keys;
      if (key.kind == host::TermKey::KEY && key.code == 0) __builtin_trap();
    }
  }
  now += host::KeyDecoder::ESC_QUIET_NS;
  decoder.quiet(now);
  while (decoder.next(key)) ++keys;
  if (decoder.deadline_ns() != host::KeyDecoder::NEVER) __builtin_trap();
  if (keys > bytes) __builtin_trap();
  return 0;
}
