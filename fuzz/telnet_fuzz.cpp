// The telnet codec over bytes of any content, read in pieces of any size, by a caller who
// reads what comes back or one who never does: what reaches the door is never more than
// arrived, the replies stay bounded (negotiation cannot loop, and those waiting for the
// caller stay under their cap), and what the door sends comes out with every 0xFF doubled.
#include <memory>

#include "host/scripted_line.h"
#include "host/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = size_t(data[0] % 16) + 1;
  const bool caller_reads = !(data[0] & 0x80);  // else the replies can only wait
  auto inner = std::make_unique<host::ScriptedLine>();
  host::ScriptedLine& wire = *inner;
  host::TelnetLine line(std::move(inner));
  line.service(0);
  const size_t offers = wire.received().size();

  wire.set_accepting(caller_reads);
  size_t iac = 0;
  for (size_t i = 1; i < size; ++i) iac += data[i] == host::telnet::IAC;
  wire.push(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  size_t got = 0;
  uint8_t buf[16];
  for (size_t n; (n = line.read(buf, piece)) > 0;) {
    if (n > piece) __builtin_trap();
    got += n;
    line.service(0);
  }
  line.service(0);
  if (line.queued_replies() > host::TelnetLine::MAX_QUEUED_REPLIES) __builtin_trap();
  wire.set_accepting(true);
  line.flush();
  if (line.queued_replies() != 0) __builtin_trap();
  if (got > size - 1) __builtin_trap();
  // Each command gets one reply of three bytes at most.
  if (wire.received().size() > offers + 3 * iac) __builtin_trap();

  const size_t before = wire.received().size();
  size_t sent = 0;
  while (sent < size - 1) {
    const size_t n = line.write(data + 1 + sent, size - 1 - sent);
    if (n == 0) __builtin_trap();
    sent += n;
  }
  line.flush();
  if (wire.received().size() - before != size - 1 + iac) __builtin_trap();
  return 0;
}
