// Keys, the line editor, typed-ahead words and the prompts, driven from the keyboards as a
// sysop (or a local caller) types.
#include "console/input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/console_state.h"
#include "console/localscreen.h"
#include "console/sysop.h"
#include "door/door_state.h"
#include "door/timekeeping.h"
#include "pc/keyboard.h"
#include "session/session.h"
#include "support/scenario.h"

namespace {

using pc::scan::alt_letter;

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Keys typed once the simulated clock has reached a time: only a wait loop that gives up
// its time slice lets the clock get there.
class LateKeys : public pc::TimedDevice {
 public:
  LateKeys(pc::Machine& m, uint64_t due_ns, std::string keys) : m_(m), due_(due_ns), keys_(keys) {
    m_.add_device(this);
  }
  ~LateKeys() override { m_.remove_device(this); }
  void service(uint64_t now_ns) override {
    if (now_ns < due_ || keys_.empty()) return;
    for (unsigned char c : keys_) m_.keyboard().push(uint16_t(pc::scan::for_char(c) << 8 | c));
    keys_.clear();
  }
  uint64_t next_event_ns(uint64_t) const override { return keys_.empty() ? NEVER : due_; }

 private:
  pc::Machine& m_;
  uint64_t due_;
  std::string keys_;
};

class InputTest : public ::testing::Test {
 protected:
  InputTest() {
    door.local_display_on = 1;
    local_set_attr(7);
    // An hour left from now, as door start-up leaves it.
    door.minutes_left = 60;
    read_clock(door.now_time, door.today_date);
  }
  // What the local screen drew since the last call.
  std::string drawn() {
    std::string all = s.keyboard.transcript();
    std::string out = all.substr(seen_);
    seen_ = all.size();
    return out;
  }
  std::string input_line(int16_t max) {
    char buffer[130];
    std::memset(buffer, 'x', sizeof buffer);
    door_input_line(buffer, max);
    return buffer;
  }

  test::Scenario s;
  size_t seen_ = 0;
};

TEST_F(InputTest, LineEditorEchoesAndReturnsAtEnter) {
  struct Case {
    std::string keys;
    int16_t max;
    std::string line, echo;
  };
  const Case cases[] = {
      {"hello\r", 20, "hello", "hello"},    // Enter is not echoed
      {"\bab\bc\r", 20, "ac", "ab\b \bc"},  // a first backspace does nothing
      {"abcdef\r", 5, "abcde", "abcde\a"},  // one bell for the key past the maximum
      {"abcdefg\r", 5, "abcde", "abcde\a\a"},
      {"a\x01\x1b\x80\xff\x7f"
       "b\r",
       20,
       "a\x7f"
       "b",
       "a\x7f"
       "b"},  // controls, 128..255
      {"\r", 20, "", ""},
  };
  for (const Case& c : cases) {
    s.keyboard.type(c.keys);
    EXPECT_EQ(input_line(c.max), c.line) << c.keys;
    EXPECT_EQ(drawn(), c.echo) << c.keys;
  }
}

TEST_F(InputTest, LineIsUpperCasedAndEraseRemovesPromptAndText) {
  s.keyboard.type("abc Def1\r");
  door_input_upper();
  EXPECT_STREQ(door.InputLine, "ABC DEF1");
  drawn();
  s.keyboard.type("bob\r");
  door_input_erase(45);
  EXPECT_STREQ(door.InputLine, "BOB");
  EXPECT_EQ(drawn(), "bob" + repeat("\b \b", 3 + 45));
}

TEST_F(InputTest, FunctionKeyEndsTheLineAndSysopKeysAreServed) {
  // F1 is no sysop key: it ends the line with what was typed.
  s.keyboard.type("ab").scan(pc::scan::F1);
  EXPECT_EQ(input_line(20), "ab");
  EXPECT_EQ(console.local_ext_key, 1);
  // A cursor key while an answer is read: the line is cleared and read again.
  s.keyboard.type("ab").scan(pc::scan::UP).type("cd\r");
  door_read_answer();
  EXPECT_STREQ(door.InputLine, "CD");
  EXPECT_EQ(console.local_ext_key, 0);
  // Alt-H is the sysop's (the status area's next page): the line goes on.
  s.keyboard.type("a").scan(alt_letter('H')).type("b\r");
  EXPECT_EQ(input_line(20), "ab");
  EXPECT_EQ(console.status_page, 2);
}

TEST_F(InputTest, EndOfCallStopsEveryWait) {
  // F8 ends the call in the middle of a line: the line keeps what was typed.
  s.keyboard.type("ab").scan(pc::scan::F8).type("cd\r");
  EXPECT_EQ(input_line(20), "ab");
  EXPECT_EQ(door.call_ended, 1);
  EXPECT_EQ(door.sysop_return, 1);
  // From then on nothing waits, and no key is taken.
  EXPECT_EQ(input_line(20), "");
  door_read_answer();
  EXPECT_STREQ(door.InputLine, "");
  door_press_enter();
  EXPECT_EQ(door_more_prompt(), 1);
  EXPECT_EQ(s.machine.keyboard().size(), 3u);  // c, d and Enter still wait
}

TEST_F(InputTest, TypedAheadWords) {
  s.keyboard.type("r ns\r");
  door_input_upper();
  EXPECT_EQ(door_next_token(), 1);
  EXPECT_STREQ(door.next_token_buf, "R");
  EXPECT_EQ(door_next_token(), 1);
  EXPECT_STREQ(door.next_token_buf, "NS");
  EXPECT_EQ(door_next_token(), 0);
  EXPECT_STREQ(door.next_token_buf, "");
  EXPECT_EQ(door_next_token(), 0);

  s.keyboard.type(" ;; ;\r");
  door_input_upper();
  EXPECT_EQ(door_next_token(), 0);

  // A new line starts a new scan; ';' separates like a blank.
  s.keyboard.type(";k;;yes  x\r");
  door_input_upper();
  for (const char* word : {"K", "YES", "X"}) {
    EXPECT_EQ(door_next_token(), 1);
    EXPECT_STREQ(door.next_token_buf, word);
  }
  EXPECT_EQ(door_next_token(), 0);

  // A line that fills the whole buffer: the scan stays inside it.
  s.keyboard.type(std::string(127, 'w') + "\r");
  door_input_upper();
  EXPECT_EQ(door_next_token(), 1);
  EXPECT_EQ(std::string(door.next_token_buf), std::string(127, 'W'));
  EXPECT_EQ(door_next_token(), 0);
}

TEST_F(InputTest, PromptColoursAndAskReadsTheAnswer) {
  door.ansi_mode = 1;
  local_set_attr(11);
  s.keyboard.type("yes\r");
  door_ask("Question? ", "(hint) ");
  EXPECT_STREQ(door.InputLine, "YES");
  EXPECT_EQ(local_get_attr(), 11);  // the colour is put back
  EXPECT_EQ(drawn(), "Question? (hint) yes");
  std::string row = s.row(1);
  EXPECT_EQ(row.substr(0, 20), "Question? (hint) yes");
  EXPECT_EQ(s.attr(1, 1), 14);   // question in yellow
  EXPECT_EQ(s.attr(1, 11), 10);  // hint in light green
  EXPECT_EQ(s.attr(1, 18), 11);  // the answer's echo in the remembered colour
}

TEST_F(InputTest, MorePromptAnswers) {
  struct Case {
    std::string keys;
    int16_t aborted;
    int16_t result;
  };
  const Case cases[] = {{"\r", 0, 1},   {"ns\r", 0, 0},  {"NO\r", 0, 2},  {"n\r", 0, 2},
                        {"x\r", 0, 1},  {"Y\r", 0, 1},   {"yes\r", 1, 2}, {"\r", 1, 1},
                        {"ns\r", 1, 0}, {" ns\r", 0, 2}, {"n s\r", 0, 2}};
  for (const Case& c : cases) {
    door.output_aborted = c.aborted;
    s.keyboard.type(c.keys);
    EXPECT_EQ(door_more_prompt(), c.result) << c.keys << " aborted " << c.aborted;
    size_t typed = c.keys.size() - 1;
    EXPECT_EQ(drawn(), "More:  (Enter) or (Y)es, (N)o, (NS)nonstop? " + c.keys.substr(0, typed) +
                           repeat("\b \b", typed + 61))
        << c.keys;
    EXPECT_EQ(s.machine.video().cursor_col(), 0);  // the line ends blank, cursor in column 1
    EXPECT_EQ(s.row(s.machine.video().cursor_row() + 1), std::string(80, ' '));
  }
}

TEST_F(InputTest, PressEnterIgnoresOtherKeysAndErasesItself) {
  for (int16_t ansi : {0, 1}) {
    door.ansi_mode = ansi;
    local_gotoxy(5, 1);
    s.keyboard.type("xy ").scan(pc::scan::F1).type("\r");
    door_press_enter();
    EXPECT_TRUE(s.keyboard.finished());
    std::string shown = drawn();
    EXPECT_EQ(shown.substr(0, 28), " Press (Enter) to continue: ") << ansi;
    EXPECT_EQ(shown.find('x'), std::string::npos);  // nothing typed is echoed
    EXPECT_EQ(s.row(5), std::string(80, ' ')) << ansi;
    EXPECT_EQ(s.machine.video().cursor_row(), 4);
    EXPECT_EQ(s.machine.video().cursor_col(), 0) << ansi;
  }
}

TEST_F(InputTest, WaitsGiveUpTheTimeSliceAndSeeTheKeyAtOnce) {
  {
    LateKeys late(s.machine, 5'000'000'000ull, "ok\r");
    EXPECT_EQ(input_line(20), "ok");
    EXPECT_GE(s.clock.now_ns(), 5'000'000'000ull);
    EXPECT_LT(s.clock.now_ns(), 5'000'000'000ull + pc::Machine::TICK_NS);
  }
  {
    LateKeys late(s.machine, 9'000'000'000ull, "\r");
    door_press_enter();
    EXPECT_GE(s.clock.now_ns(), 9'000'000'000ull);
    EXPECT_LT(s.clock.now_ns(), 9'000'000'000ull + pc::Machine::TICK_NS);
  }
}

TEST_F(InputTest, LocalKeysResetTheIdleCountAndMinuteTickRefreshesTheStatus) {
  timer_state.idle_seconds = 30;
  timer_state.idle_minutes = 3;
  s.keyboard.type("a").when_do("a", [] { door.minute_tick = 1; }).type("b\r");
  EXPECT_EQ(input_line(20), "ab");
  EXPECT_EQ(timer_state.idle_seconds, 0);
  EXPECT_EQ(timer_state.idle_minutes, 0);
  EXPECT_EQ(door.minute_tick, 0);  // the status refresh cleared it
  // A sysop key counts as a key too.
  timer_state.idle_minutes = 2;
  s.keyboard.scan(alt_letter('H')).type("\r");
  input_line(20);
  EXPECT_EQ(timer_state.idle_minutes, 0);
}

TEST_F(InputTest, KeyCodesOfTheLocalKeyboard) {
  s.machine.keyboard().push(uint16_t(pc::scan::F1 << 8));
  s.machine.keyboard().push(uint16_t(0x1E << 8 | 'a'));
  EXPECT_EQ(door_getkey(), pc::scan::F1 << 8);
  EXPECT_EQ(console.key_source, 1);
  EXPECT_EQ(console.local_ext_key, 1);
  EXPECT_EQ(door_key_is('b'), 0);  // the key is used up either way
  EXPECT_EQ(door_getkey(), 0);
  EXPECT_EQ(console.key_source, 0);
  EXPECT_EQ(console.local_ext_key, 0);
  s.machine.keyboard().push(uint16_t(0x1E << 8 | 'a'));
  EXPECT_EQ(local_getkey(), 'a');
  EXPECT_EQ(local_getkey(), 0);
}

}  // namespace

// ---- The caller's keys, through the UART and the serial driver --------------------------

class CallerInputTest : public ::testing::Test {
 protected:
  CallerInputTest() {
    s.attach_caller();
    s.dir.write("DOOR.SYS", test::remote_door_sys("JOHN SMITH", false));
    std::string path = s.dir.path() + "/DOOR.SYS";
    path_.assign(path.begin(), path.end());
    path_.push_back(0);
    door_init(path_.data(), "", "");
    s.caller.take_received();
  }
  ~CallerInputTest() override {
    door_exit();
    door.dropfile_image = nullptr;
  }
  std::string input_line(int16_t max) {
    char buffer[130];
    door_input_line(buffer, max);
    return buffer;
  }

  test::Scenario s;
  std::vector<char> path_;
};

TEST_F(CallerInputTest, LocalKeyWinsWhenBothSidesHaveOne) {
  ASSERT_EQ(door.local_mode, 0);
  s.caller.push("c");
  s.machine.keyboard().push(uint16_t(0x26 << 8 | 'l'));
  EXPECT_EQ(door_getkey(), 'l');
  EXPECT_EQ(console.key_source, 1);
  EXPECT_EQ(door_getkey(), 'c');
  EXPECT_EQ(console.key_source, 2);
  EXPECT_EQ(door_getkey(), 0);
  EXPECT_EQ(console.key_source, 0);
}

TEST_F(CallerInputTest, CallerTypesALineAndSeesTheEcho) {
  s.caller.push("hello\r");
  EXPECT_EQ(input_line(20), "hello");
  EXPECT_EQ(s.caller.take_received(), "hello");
  // One bell for each key past the maximum, and backspace erases on the caller's screen.
  s.caller.push("abcd\bx\r");
  EXPECT_EQ(input_line(3), "abx");
  EXPECT_EQ(s.caller.take_received(), "abc\a\b \bx");
  // Both keyboards feed the same line.
  s.keyboard.type("{");
  s.caller.when("{", "}");
  s.keyboard.when("}", "~\r");
  EXPECT_EQ(input_line(20), "{}~");
}

// Today's terminals send DEL (7Fh) for Backspace: from the caller it erases like BS, on the
// caller's screen and on the sysop's, and never becomes a character of the line.
TEST_F(CallerInputTest, CallersDelErasesLikeBackspace) {
  struct Case {
    std::string keys, line, echo;
  };
  const Case cases[] = {
      {"commandx\x7Fnt\r", "commandnt", "commandx\b \bnt"},
      {"\x7F\x7Fok\r", "ok", "ok"},  // nothing to erase yet
      {"ab\x7F\x7F\x7F"
       "c\r",
       "c", "ab\b \b\b \bc"},
      {"a\b\x7F"
       "b\r",
       "b", "a\b \bb"},
  };
  for (const Case& c : cases) {
    const size_t shown = s.keyboard.transcript().size();
    s.caller.push(c.keys);
    EXPECT_EQ(input_line(20), c.line) << c.keys;
    EXPECT_EQ(s.caller.take_received(), c.echo) << c.keys;
    EXPECT_EQ(s.keyboard.transcript().substr(shown), c.echo) << c.keys;
  }
}

// In the sysop's chat the caller's DEL moves back as a BS does, on both screens.
TEST_F(CallerInputTest, CallersDelInChatIsABackspace) {
  s.caller.push("ab\x7F");
  s.keyboard.when("ab\b", "\x1b");  // the sysop ends the chat once the BS is shown
  sysop_chat();
  EXPECT_NE(s.caller.take_received().find("ab\b"), std::string::npos);
  EXPECT_EQ(s.keyboard.transcript().find('\x7F'), std::string::npos);
  EXPECT_EQ(door.call_ended, 0);
}

TEST_F(CallerInputTest, NulPrefixedKeysOfTheCaller) {
  // NUL and a scan code (cursor up) end the line like Enter.
  s.caller.push(std::string("hi\0\x48", 4));
  EXPECT_EQ(input_line(20), "hi");
  // After NUL, 0x0E announces one more scan-code byte: 'A' here is that byte.
  s.caller.push(
      std::string("ab\0\x0E"
                  "A"
                  "zz\r",
                  8));
  EXPECT_EQ(input_line(20), "ab");
  EXPECT_EQ(input_line(20), "zz");
  EXPECT_EQ(console.remote_ext_prefix, 0);
}

TEST_F(CallerInputTest, CallerTypesAheadAndAnswersThePrompts) {
  s.caller.push("k;ns\r");
  door_input_upper();
  EXPECT_EQ(door_next_token(), 1);
  EXPECT_STREQ(door.next_token_buf, "K");
  EXPECT_EQ(door_next_token(), 1);
  EXPECT_STREQ(door.next_token_buf, "NS");
  EXPECT_EQ(door_next_token(), 0);
  s.caller.take_received();

  s.caller.when("nonstop? ", "no\r");
  EXPECT_EQ(door_more_prompt(), 2);
  EXPECT_EQ(s.caller.take_received(),
            "More:  (Enter) or (Y)es, (N)o, (NS)nonstop? no" + repeat("\b \b", 63));

  s.caller.when("continue: ", "xy\r");
  door_press_enter();
  EXPECT_EQ(s.caller.take_received(),
            " Press (Enter) to continue: " + repeat(" \b\b", 28));  // nothing echoed
  EXPECT_TRUE(s.caller.script_finished());
}

TEST_F(CallerInputTest, LostCarrierEndsTheWait) {
  s.caller.when_do("", [this] { s.caller.set_dcd(false); });
  EXPECT_EQ(input_line(20), "");
  EXPECT_EQ(door.call_ended, 1);
  EXPECT_EQ(door.carrier_lost, 1);
}
