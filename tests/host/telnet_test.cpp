// The telnet codec over a scripted line: commands stripped, Enter normalised, 0xFF
// doubled, options answered without loops.
#include "host/telnet.h"

#include <gtest/gtest.h>

#include "host/scripted_line.h"

namespace {

using namespace host::telnet;

struct TelnetFixture : ::testing::Test {
  host::ScriptedLine* raw = nullptr;
  std::unique_ptr<host::TelnetLine> tel;
  void SetUp() override {
    auto inner = std::make_unique<host::ScriptedLine>();
    raw = inner.get();
    tel = std::make_unique<host::TelnetLine>(std::move(inner));
  }
  std::string read_all() {
    std::string out;
    uint8_t buf[256];
    while (size_t n = tel->read(buf, sizeof buf)) out.append(reinterpret_cast<char*>(buf), n);
    return out;
  }
  static std::string cmd(uint8_t verb, uint8_t opt) {
    return std::string{char(IAC), char(verb), char(opt)};
  }
};

TEST_F(TelnetFixture, OffersEchoAndSuppressGoAheadAtTheStart) {
  const std::string offer = cmd(WILL, OPT_ECHO) + cmd(WILL, OPT_SGA) + cmd(WILL, OPT_BINARY) +
                            cmd(DO, OPT_SGA) + cmd(DO, OPT_BINARY);
  EXPECT_EQ(raw->take_received(), offer);
}

TEST_F(TelnetFixture, AgreementsToOurOffersAreNotAnsweredAgain) {
  raw->take_received();
  raw->push(cmd(DO, OPT_ECHO) + cmd(DO, OPT_SGA) + cmd(WILL, OPT_SGA));
  EXPECT_EQ(read_all(), "");
  EXPECT_EQ(raw->take_received(), "");
  EXPECT_TRUE(tel->local_option(OPT_ECHO));
  EXPECT_TRUE(tel->remote_option(OPT_SGA));
}

TEST_F(TelnetFixture, UnknownOptionsAreRefusedAndSubnegotiationIsDropped) {
  raw->take_received();
  const uint8_t NAWS = 31, TTYPE = 24;
  std::string in = "a" + cmd(WILL, NAWS) + cmd(DO, TTYPE) + "b";
  in += std::string{char(IAC), char(SB), char(NAWS), 0,         80,      char(IAC),
                    char(IAC), 0,        25,         char(IAC), char(SE)};
  in += "c";
  raw->push(in);
  EXPECT_EQ(read_all(), "abc");
  EXPECT_EQ(raw->take_received(), cmd(DONT, NAWS) + cmd(WONT, TTYPE));
}

TEST_F(TelnetFixture, EnterArrivesAsALoneCrAndIacIacAsOneByte) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {std::string("K\r\0", 3), "K\r"},
      {"K\r\n", "K\r"},
      {"\r\r\n", "\r\r"},
      {std::string{'x', char(IAC), char(IAC), 'y'}, std::string{'x', char(0xFF), 'y'}},
      {std::string{char(IAC), char(241), 'z'}, "z"},  // NOP
  };
  for (const Case& c : cases) {
    raw->push(c.in);
    EXPECT_EQ(read_all(), c.out);
  }
}

TEST_F(TelnetFixture, CrAtTheEndOfOneReadAndLfAtTheStartOfTheNext) {
  raw->push("A\r");
  EXPECT_EQ(read_all(), "A\r");
  raw->push("\nB");
  EXPECT_EQ(read_all(), "B");
}

TEST_F(TelnetFixture, DataByte0xFFIsDoubledOnTheWayOut) {
  raw->take_received();
  const uint8_t out[] = {'a', 0xFF, 'b'};
  EXPECT_EQ(tel->write(out, 3), 3u);
  EXPECT_EQ(raw->take_received(), std::string("a\xFF\xFF"
                                              "b"));
}

TEST_F(TelnetFixture, OutputTheInnerLineRefusesIsKeptAndSentInOrder) {
  raw->take_received();
  raw->set_accepting(false);
  const uint8_t out[] = {0xFF, 'q'};
  EXPECT_EQ(tel->write(out, 2), 2u);
  const uint8_t more[] = {'r'};
  EXPECT_EQ(tel->write(more, 1), 0u);  // not before the kept bytes
  raw->set_accepting(true);
  tel->flush();
  EXPECT_EQ(tel->write(more, 1), 1u);
  EXPECT_EQ(raw->take_received(), std::string("\xFF\xFFqr"));
}

}  // namespace
