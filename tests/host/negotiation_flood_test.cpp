// A caller who floods the telnet codec with negotiation and never reads what comes back:
// the replies waiting for the line stay within their bound (the excess dropped and
// counted), the replies that do go out are whole commands, one read never takes more than
// its share of the flood, and what the caller types after it still reaches the door, on
// a plain line and on a UTF-8 one. The log says so once.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "host/charset_line.h"
#include "host/door_log.h"
#include "host/fd_line.h"
#include "host/scripted_line.h"
#include "host/telnet.h"
#include "support/temp_dir.h"

namespace {

using namespace host::telnet;
using host::TelnetLine;

constexpr uint8_t TTYPE = 24, NAWS = 31;
constexpr size_t FLOOD_BYTES = 10 * 1024 * 1024;

std::string cmd(uint8_t verb, uint8_t opt) {
  return std::string{char(IAC), char(verb), char(opt)};
}
std::string repeated(const std::string& unit, size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

// Every reply is a whole command: IAC, a verb, an option.
void expect_whole_commands(const std::string& sent) {
  ASSERT_EQ(sent.size() % 3, 0u);
  for (size_t i = 0; i < sent.size(); i += 3) {
    ASSERT_EQ(uint8_t(sent[i]), IAC) << "at " << i;
    ASSERT_GE(uint8_t(sent[i + 1]), WILL) << "at " << i;
  }
}

struct Flood {
  const char* name;
  std::string unit;  // sent over and over
};

class NegotiationFlood : public ::testing::TestWithParam<Flood> {};

TEST_P(NegotiationFlood, RepliesWaitingForTheLineStayBounded) {
  test::TempDir dir;
  host::DoorLog log("KORVA.LOG", "korva");
  host::set_door_log(&log);
  auto inner = std::make_unique<host::ScriptedLine>();
  host::ScriptedLine& raw = *inner;
  TelnetLine tel(std::move(inner));
  raw.take_received();
  raw.set_accepting(false);  // the caller reads nothing
  raw.push(repeated(GetParam().unit, FLOOD_BYTES));
  uint8_t buf[256];
  while (raw.pending_input() > 0) {
    EXPECT_EQ(tel.read(buf, sizeof buf), 0u);
    ASSERT_LE(tel.queued_replies(), TelnetLine::MAX_QUEUED_REPLIES);
  }
  EXPECT_GT(tel.dropped_replies(), 0u);
  host::set_door_log(nullptr);
  // Said once in the log, however long the flood.
  const std::string logged = dir.read("KORVA.LOG");
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
  EXPECT_NE(logged.find("telnet: the caller asks faster than it reads the answers"),
            std::string::npos)
      << logged;
  raw.set_accepting(true);
  tel.service(0);
  const std::string sent = raw.take_received();
  EXPECT_LE(sent.size(), TelnetLine::MAX_QUEUED_REPLIES);
  EXPECT_GT(sent.size(), 0u);
  expect_whole_commands(sent);
  raw.push("ok\r");
  EXPECT_EQ(tel.read(buf, sizeof buf), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "ok\r");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, NegotiationFlood,
    ::testing::Values(Flood{"AnUnknownOptionAskedOfTheDoor", cmd(DO, TTYPE)},
                      Flood{"AnUnknownOptionOfferedByTheCaller", cmd(WILL, NAWS)},
                      Flood{"SuppressGoAheadToggled", cmd(WILL, OPT_SGA) + cmd(WONT, OPT_SGA)},
                      Flood{"EchoToggled", cmd(DONT, OPT_ECHO) + cmd(DO, OPT_ECHO)}),
    [](const auto& info) { return std::string(info.param.name); });

// However much of the flood has arrived, one read looks at a bounded part of it.
TEST(NegotiationFloodRead, OneReadTakesABoundedShare) {
  for (bool utf8 : {false, true}) {
    auto inner = std::make_unique<host::ScriptedLine>();
    host::ScriptedLine& raw = *inner;
    std::unique_ptr<host::Line> line = std::make_unique<TelnetLine>(std::move(inner));
    line = host::with_charset(std::move(line), utf8 ? host::Charset::Utf8 : host::Charset::Cp437);
    const size_t flood = 1024 * 1024;
    raw.push(repeated(cmd(DO, TTYPE), flood));
    const size_t before = raw.pending_input();
    uint8_t buf[4096];
    line->read(buf, sizeof buf);
    EXPECT_GE(raw.pending_input() + TelnetLine::MAX_READ_SCAN, before) << "utf8 " << utf8;
    EXPECT_LT(raw.pending_input(), before) << "utf8 " << utf8;
  }
}

// The malformed UTF-8 a caller may stream gives the door nothing, and is looked at only so
// far in one read too.
TEST(NegotiationFloodRead, MalformedUtf8IsLookedAtOnlySoFarInOneRead) {
  host::ScriptedLine raw;
  host::Utf8Line line(raw);
  raw.push(std::string(1024 * 1024, '\x80'));
  const size_t before = raw.pending_input();
  uint8_t buf[4096];
  EXPECT_EQ(line.read(buf, sizeof buf), 0u);
  EXPECT_GE(raw.pending_input() + host::Utf8Line::MAX_READ_SCAN, before);
}

// On a real socket whose far end sends ten megabytes of requests and never reads: neither
// the codec's replies nor the line's output buffer grow past their bounds, and the key
// typed after the flood arrives.
TEST(NegotiationFloodSocket, TenMegabytesOfRequestsLeaveEveryQueueBounded) {
  for (bool utf8 : {false, true}) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto fd_line = std::make_unique<host::FdLine>(sv[0], sv[0]);
    host::FdLine& fd = *fd_line;
    auto telnet = std::make_unique<TelnetLine>(std::move(fd_line));
    TelnetLine& tel = *telnet;
    std::unique_ptr<host::Line> line =
        host::with_charset(std::move(telnet), utf8 ? host::Charset::Utf8 : host::Charset::Cp437);
    const std::string flood = repeated(cmd(DO, TTYPE), FLOOD_BYTES) + "ok\r";
    std::thread caller([&] {
      for (size_t done = 0; done < flood.size();) {
        ssize_t n = write(sv[1], flood.data() + done, flood.size() - done);
        if (n <= 0) break;
        done += size_t(n);
      }
    });
    std::string data;
    uint8_t buf[256];
    size_t most_replies = 0, most_buffered = 0;
    while (data.size() < 3 && fd.dcd()) {
      size_t n = line->read(buf, sizeof buf);
      data.append(reinterpret_cast<char*>(buf), n);
      line->flush();
      most_replies = std::max(most_replies, tel.queued_replies());
      most_buffered = std::max(most_buffered, fd.buffered());
      if (n == 0) usleep(100);
    }
    caller.join();
    EXPECT_EQ(data, "ok\r") << "utf8 " << utf8;
    EXPECT_LE(most_replies, TelnetLine::MAX_QUEUED_REPLIES) << "utf8 " << utf8;
    EXPECT_LE(most_buffered, host::FdLine::BUFFER_SIZE) << "utf8 " << utf8;
    EXPECT_GT(tel.dropped_replies(), 0u) << "utf8 " << utf8;
    close(sv[1]);  // the caller hangs up: nothing is left to flush
    line.reset();
    close(sv[0]);
  }
}

}  // namespace
