// A codec between the UART and the host line (telnet, UTF-8) passes the line's end and a
// hang-up through, so a caller behind it frees the node as fast as one without.
#include <gtest/gtest.h>

#include <memory>

#include "host/charset_line.h"
#include "host/scripted_line.h"
#include "host/telnet.h"

namespace {

struct CodecCase {
  const char* name;
  std::unique_ptr<host::Line> (*wrap)(std::unique_ptr<host::Line>);
  bool by_signal;
};

class CodecHangUp : public ::testing::TestWithParam<CodecCase> {};

TEST_P(CodecHangUp, TheLineIsGoneThroughIt) {
  auto inner = std::make_unique<host::ScriptedLine>();
  host::ScriptedLine& line = *inner;
  line.set_modem(false);  // a socket or a pipe
  std::unique_ptr<host::Line> codec = GetParam().wrap(std::move(inner));
  EXPECT_FALSE(codec->gone());
  if (GetParam().by_signal)
    codec->hang_up();
  else
    line.close();
  EXPECT_TRUE(codec->gone());
  EXPECT_TRUE(line.gone());
  EXPECT_FALSE(codec->dcd());
}

std::unique_ptr<host::Line> telnet(std::unique_ptr<host::Line> l) {
  return std::make_unique<host::TelnetLine>(std::move(l));
}
std::unique_ptr<host::Line> utf8(std::unique_ptr<host::Line> l) {
  return host::with_charset(std::move(l), host::Charset::Utf8);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecHangUp,
                         ::testing::Values(CodecCase{"TelnetSignal", telnet, true},
                                           CodecCase{"TelnetEndOfFile", telnet, false},
                                           CodecCase{"Utf8Signal", utf8, true},
                                           CodecCase{"Utf8EndOfFile", utf8, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
