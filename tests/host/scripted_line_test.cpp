// The scripted caller: pushed bytes, received bytes, and "expect, then send" steps on
// simulated time.
#include "host/scripted_line.h"

#include <gtest/gtest.h>

namespace {

std::string read_all(host::ScriptedLine& line) {
  uint8_t buf[64];
  // One read is enough here: the replies the scripts give are far shorter than the 64-byte buffer.
  size_t n = line.read(buf, sizeof buf);
  return std::string(reinterpret_cast<char*>(buf), n);
}

void send(host::ScriptedLine& line, const std::string& s) {
  line.write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(ScriptedLine, StepsWaitForTheirTextInOrderAndMatchOnlyNewOutput) {
  host::ScriptedLine line;
  line.when("Name?", "JOHN\r").when("Name?", "again\r");
  send(line, "Your Name?");
  EXPECT_EQ(read_all(line), "JOHN\r");
  // The one "Name?" written so far was used up by the first step. The second step waits for the
  // same text, so it must see it again in later output before it sends.
  EXPECT_EQ(line.steps_left(), 1u);
  send(line, "Nam");
  send(line, "e?");  // a text split over two writes still matches
  EXPECT_EQ(read_all(line), "again\r");
  EXPECT_TRUE(line.script_finished());
}

TEST(ScriptedLine, DelayedStepsFallDueOnTheServiceClock) {
  host::ScriptedLine line;
  line.when("More", "Y", 500).after_ms(1000, "Q");
  send(line, "More?");
  EXPECT_EQ(line.next_event_ns(0), 500'000'000u);
  line.service(499'000'000);
  EXPECT_EQ(read_all(line), "");
  line.service(500'000'000);
  EXPECT_EQ(read_all(line), "Y");
  // A delay counts from the moment the step before it was sent, not from the start of the script:
  // Y went out at 500 ms, so Q falls due at 500 + 1000 = 1500 ms.
  EXPECT_EQ(line.next_event_ns(500'000'000), 1'500'000'000u);
  line.service(1'500'000'000);
  EXPECT_EQ(read_all(line), "Q");
}

TEST(ScriptedLine, ActionsChangeTheModemLines) {
  host::ScriptedLine line;
  line.when_do("bye", [&] { line.set_dcd(false); });
  EXPECT_TRUE(line.dcd());
  send(line, "bye");
  EXPECT_FALSE(line.dcd());
}

TEST(ScriptedLine, ReportsWhatTheCallerReceivedAndRefusesWhenTold) {
  host::ScriptedLine line;
  send(line, "ab");
  EXPECT_EQ(line.take_received(), "ab");
  line.set_accepting(false);
  uint8_t c = 'c';
  EXPECT_EQ(line.write(&c, 1), 0u);
  send(line, "");
  line.set_accepting(true);
  send(line, "d");
  // take_received() gives only what came since the last take, received() the whole call. "ab" was
  // taken above, so "d" is left here and "abd" below; the refused 'c' is in neither.
  EXPECT_EQ(line.take_received(), "d");
  EXPECT_EQ(line.received(), "abd");
  line.set_bits_per_second(38400);
  // A character takes ten bits on the line, so 10 * 1,000,000,000 / 38400 = 260416.67 ns, cut to
  // whole nanoseconds.
  EXPECT_EQ(line.char_time_ns(), 260416u);
}

}  // namespace
