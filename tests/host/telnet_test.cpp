// The telnet codec over a scripted line: commands and subnegotiations stripped wherever
// they fall and however the reads split them, Enter normalised, 0xFF doubled, options
// answered without loops, and no empty write passed on.
#include "host/telnet.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "host/line_factory.h"
#include "host/scripted_line.h"

namespace {

using namespace host::telnet;

constexpr uint8_t NAWS = 31, TTYPE = 24, NOP = 241, GA = 249, AYT = 246;

// The casts to char are needed because a brace list does not allow narrowing, and a uint8_t that
// is not a constant may not fit a signed char.
std::string cmd(uint8_t verb, uint8_t opt) {
  return std::string{char(IAC), char(verb), char(opt)};
}
std::string two(uint8_t command) {
  return std::string{char(IAC), char(command)};
}
// A window-size report: 0xFF in a size is sent doubled inside the subnegotiation.
std::string naws(uint8_t width, uint8_t height) {
  // The list form keeps the zero bytes that a plain literal would end at. The high byte of each
  // size is 0, so naws(80, 24) is nine bytes and naws(IAC, 25) is ten. The height is not doubled
  // here, so it must stay below 0xFF.
  std::string s{char(IAC), char(SB), char(NAWS), 0, char(width)};
  if (width == IAC) s.push_back(char(IAC));
  s += std::string{0, char(height), char(IAC), char(SE)};
  return s;
}

// The inner line, counting the writes handed to it that carried nothing.
class CountingLine : public host::ScriptedLine {
 public:
  using ScriptedLine::write;
  // The base still gets the empty write after it is counted, so the line behaves as a plain
  // ScriptedLine does.
  size_t write(std::span<const uint8_t> bytes) override {
    if (bytes.empty()) ++empty_writes;
    return ScriptedLine::write(bytes);
  }
  int empty_writes = 0;
};

struct TelnetFixture : ::testing::Test {
  // Not owned: it points at the line inside tel and is valid until the next open().
  CountingLine* raw = nullptr;
  std::unique_ptr<host::TelnetLine> tel;
  void SetUp() override { open(); }
  // The pointer is taken before the move, which hands over ownership but leaves the object where
  // it is. Calling this again destroys the old codec with its line, so a test can start afresh as
  // often as it likes.
  void open() {
    auto inner = std::make_unique<CountingLine>();
    raw = inner.get();
    tel = std::make_unique<host::TelnetLine>(std::move(inner));
  }
  // Ends at the first read that gives nothing, so input holding commands alone comes back as an
  // empty string.
  std::string read_all() {
    std::string out;
    uint8_t buf[256];
    while (size_t n = tel->read(buf, sizeof buf)) out.append(reinterpret_cast<char*>(buf), n);
    return out;
  }
};

// Nothing has been read, flushed or serviced yet, so the offers must go out from the constructor
// itself. They are five commands of three bytes; the socket test below skips exactly those 15
// bytes.
TEST_F(TelnetFixture, OffersEchoAndSuppressGoAheadAtTheStart) {
  const std::string offer = cmd(WILL, OPT_ECHO) + cmd(WILL, OPT_SGA) + cmd(WILL, OPT_BINARY) +
                            cmd(DO, OPT_SGA) + cmd(DO, OPT_BINARY);
  EXPECT_EQ(raw->take_received(), offer);
}

// What the caller sends, what the door must read of it and what the codec must answer.
struct StreamCase {
  const char* name;
  std::string in, data, replies;
};

class TelnetStream : public TelnetFixture, public ::testing::WithParamInterface<StreamCase> {};

// Every way of cutting the stream into three reads gives the same data and answers.
TEST_P(TelnetStream, SameDataAndAnswersWhereverTheReadsSplit) {
  const StreamCase& c = GetParam();
  // Both ends are included, so some of the pieces are empty. A stream of n bytes is cut in
  // (n+1)(n+2)/2 ways: the five bytes of TwoEntersInARow give 21.
  for (size_t i = 0; i <= c.in.size(); ++i)
    for (size_t j = i; j <= c.in.size(); ++j) {
      // Each cut needs a new codec, since option states and a half-read command would carry over
      // from the last one. The opening offers are then thrown away so that only replies are
      // compared.
      open();
      raw->take_received();
      std::string data;
      for (auto [from, to] : {std::pair{size_t(0), i}, {i, j}, {j, c.in.size()}}) {
        // Reading until nothing is left after each piece makes the codec run dry at the cut, so
        // whatever it was in the middle of must survive to the next read.
        raw->push(c.in.substr(from, to - from));
        data += read_all();
      }
      ASSERT_EQ(data, c.data) << "reads cut at " << i << " and " << j;
      ASSERT_EQ(raw->take_received(), c.replies) << "reads cut at " << i << " and " << j;
    }
}

// Inputs holding a NUL are built with an explicit length, or they would end at it. In "\r\n\r\n\n"
// the two CR LF pairs are one Enter each and the last LF is a third, giving "\r\r\r". In the echo
// case the first DO agrees to the opening offer and gets no reply, while the DONT and the second
// DO each change the state and are answered.
INSTANTIATE_TEST_SUITE_P(
    Streams, TelnetStream,
    ::testing::Values(
        StreamCase{"WindowSizeInTheMiddleOfALine", "ab" + naws(IAC, 25) + "cd\r\n", "abcd\r", ""},
        StreamCase{"NegotiationInTheMiddleOfALine",
                   "K" + cmd(WILL, NAWS) + cmd(DO, TTYPE) + std::string("9\r\0", 3), "K9\r",
                   cmd(DONT, NAWS) + cmd(WONT, TTYPE)},
        StreamCase{"EveryFormOfEnterIsOneCr", std::string("a\r\nb\r\0c\nd\r", 10) + "e",
                   "a\rb\rc\rd\re", ""},
        StreamCase{"ACommandBetweenCrAndLf", "x\r" + two(NOP) + "\n" + naws(80, 24) + "y", "x\ry",
                   ""},
        StreamCase{"TwoEntersInARow", "\r\n\r\n\n", "\r\r\r", ""},
        StreamCase{"IacIacIsTheDataByte", "x" + two(IAC) + "y\r" + two(IAC), "x\xFFy\r\xFF", ""},
        StreamCase{"EraseCharacterIsBackspace", "ab" + two(EC) + "c\r", "ab\bc\r", ""},
        StreamCase{"OtherCommandsCarryNothing", two(NOP) + "q" + two(GA) + two(AYT) + "r", "qr",
                   ""},
        StreamCase{"AgreementsToOurOffersAreNotAnswered",
                   cmd(DO, OPT_ECHO) + cmd(DO, OPT_SGA) + cmd(WILL, OPT_SGA) + cmd(DO, OPT_BINARY) +
                       cmd(WILL, OPT_BINARY) + "ok",
                   "ok", ""},
        StreamCase{"RefusalsOfWhatIsOffAreNotAnswered",
                   cmd(WONT, NAWS) + cmd(DONT, TTYPE) + cmd(WONT, NAWS) + "z", "z", ""},
        StreamCase{"ARefusedRequestIsRefusedEachTimeItComes",
                   cmd(DO, TTYPE) + cmd(DO, TTYPE) + cmd(WILL, NAWS), "",
                   cmd(WONT, TTYPE) + cmd(WONT, TTYPE) + cmd(DONT, NAWS)},
        StreamCase{"EchoTurnedOffAndOnAgain",
                   cmd(DO, OPT_ECHO) + cmd(DONT, OPT_ECHO) + cmd(DO, OPT_ECHO), "",
                   cmd(WONT, OPT_ECHO) + cmd(WILL, OPT_ECHO)}),
    [](const auto& info) { return std::string(info.param.name); });

// Suppress-go-ahead is offered in both directions, and the two are tracked apart: WILL turns on
// the caller's side while DONT turns off ours.
TEST_F(TelnetFixture, OptionStateFollowsTheAgreements) {
  raw->push(cmd(DO, OPT_ECHO) + cmd(WILL, OPT_SGA) + cmd(DONT, OPT_SGA));
  read_all();
  EXPECT_TRUE(tel->local_option(OPT_ECHO));
  EXPECT_TRUE(tel->remote_option(OPT_SGA));
  EXPECT_FALSE(tel->local_option(OPT_SGA));
  EXPECT_FALSE(tel->local_option(TTYPE));
}

struct OutCase {
  const char* name;
  std::string out, sent;
};

class TelnetOut : public TelnetFixture, public ::testing::WithParamInterface<OutCase> {};

// The return value counts the door's bytes and not those on the wire: for TwoFF it is 2 although
// four bytes go out.
TEST_P(TelnetOut, DataByte0xFFIsDoubledOnce) {
  raw->take_received();
  const std::string& out = GetParam().out;
  EXPECT_EQ(tel->write(reinterpret_cast<const uint8_t*>(out.data()), out.size()), out.size());
  EXPECT_EQ(raw->take_received(), GetParam().sent);
}

// The literals are split after \xFF because a hex escape takes in all hex digits that follow, and
// 'b' is one.
INSTANTIATE_TEST_SUITE_P(Bytes, TelnetOut,
                         ::testing::Values(OutCase{"Plain", "abc\r\n", "abc\r\n"},
                                           OutCase{"OneFF",
                                                   "a\xFF"
                                                   "b",
                                                   "a\xFF\xFF"
                                                   "b"},
                                           OutCase{"TwoFF", "\xFF\xFF", "\xFF\xFF\xFF\xFF"},
                                           OutCase{"FFLast", "\xFE\xFF", "\xFE\xFF\xFF"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first write is taken whole though the inner line accepts nothing: the codec holds FF FF 'q'.
// While those wait, 'r' is refused with 0, and the door has to offer it again after the flush.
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

// Goes through each call that could pass on an empty buffer: a zero-length write, a flush with
// nothing held, a read that strips a command, the service call and the DTR drop.
TEST_F(TelnetFixture, NoEmptyWriteIsPassedOn) {
  const uint8_t b = 'x';
  EXPECT_EQ(tel->write(&b, 0), 0u);
  tel->flush();
  raw->push(cmd(DO, OPT_ECHO) + "k");
  read_all();
  tel->service(0);
  tel->set_dtr(false);
  EXPECT_EQ(raw->empty_writes, 0);
}

// Over a real socket: the codec is there only when asked for, and then once.
TEST(TelnetOnASocket, FFReachesThePeerDoubledOnlyOnATelnetLine) {
  for (bool telnet : {false, true}) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string error;
    auto line = host::open_line("fd:" + std::to_string(sv[0]), telnet, error);
    ASSERT_TRUE(line) << error;
    const uint8_t out[] = {'a', 0xFF, 'b'};
    ASSERT_EQ(line->write(out, 3), 3u);
    line->flush();
    char buf[64];
    // One read is enough because the offers and the data were both written before it and a stream
    // socket joins them.
    ssize_t n = read(sv[1], buf, sizeof buf);
    ASSERT_GT(n, 0);
    std::string got(buf, size_t(n));
    std::string data = telnet ? got.substr(15) : got;  // after the five offers
    EXPECT_EQ(data, telnet ? "a\xFF\xFF"
                             "b"
                           : "a\xFF"
                             "b")
        << "telnet " << telnet;
    // The line goes before its descriptor is closed, so it cannot touch a closed or reused number.
    line.reset();
    close(sv[0]);
    close(sv[1]);
  }
}

}  // namespace
