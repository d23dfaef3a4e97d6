// The same call twice, once to a CP437 caller and once to a UTF-8 caller: the screens an
// independent terminal emulator (libvterm) draws from the two streams match cell for cell,
// characters and colours. The CP437 stream reaches the emulator through the C library's
// own IBM437 converter, as a caller's luit would turn it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game_fixture.h"
#include "host/charset_line.h"
#include "support/iconv_utf8.h"
#include "support/scenario.h"
#include "support/vterm_screen.h"

namespace {

// A call through the title, the menu, the help, a Testing room question and the bulletin;
// what the caller had received at each prompt.
std::vector<std::string> call(host::Charset charset) {
  test::Scenario s;
  game_test::remote_call(s);
  host::Utf8Line utf8(s.caller);
  if (charset == host::Charset::Utf8)
    s.uart = std::make_unique<pc::Uart>(s.machine, 0x3F8, 4, utf8, pc::UartModel::Uart16550A);
  else
    s.attach_caller();
  std::vector<std::string> shown;
  auto at = [&](const std::string& prompt, const std::string& answer) {
    s.caller.when_do(prompt, [&] { shown.push_back(s.caller.received()); });
    s.caller.after_ms(0, answer);
  };
  at("Press (Enter)", "\r");
  at("Press (Enter)", "\r");
  at("Your Choice", "H\r");
  at("Press (Enter)", "\r");
  at("Your Choice", "K\r");
  at("Press (Enter)", "\r");
  at("Enter your guess", "K-9 UNIT\r");
  at("Enter your guess", "2047\r");
  at("Enter your guess", "ALPHA\r");
  at("Press (Enter)", "\r");
  at("Your Choice", "B\r");
  at("Press (Enter)", "\r");
  at("Your Choice", "Q\r");
  EXPECT_EQ(s.run({"DOOR.SYS"}), 0);
  return shown;
}

TEST(CallerCharset, Utf8AndCp437CallersSeeTheSameScreens) {
  std::vector<std::string> cp437 = call(host::Charset::Cp437);
  std::vector<std::string> utf8 = call(host::Charset::Utf8);
  ASSERT_EQ(cp437.size(), 13u);
  ASSERT_EQ(utf8.size(), cp437.size());
  EXPECT_NE(utf8.back().find("\u2554"), std::string::npos);  // ╔ as UTF-8
  EXPECT_EQ(utf8.back().find('\xC9'), std::string::npos);    // never as CP437
  for (size_t i = 0; i < cp437.size(); ++i) {
    test::VtermScreen a, b;
    a.feed_utf8(test::iconv_utf8(cp437[i]));
    b.feed_utf8(utf8[i]);
    for (int row = 1; row <= 25; ++row)
      for (int col = 1; col <= 80; ++col) {
        ASSERT_EQ(a.ch(row, col), b.ch(row, col)) << "screen " << i << " at " << row << "," << col;
        ASSERT_EQ(a.attr(row, col), b.attr(row, col))
            << "screen " << i << " at " << row << "," << col;
      }
    EXPECT_EQ(a.cursor_row(), b.cursor_row()) << "screen " << i;
    EXPECT_EQ(a.cursor_col(), b.cursor_col()) << "screen " << i;
  }
}

}  // namespace
