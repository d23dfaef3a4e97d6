// The program's own options are taken out before the door sees its words.
#include "game/command_line.h"

#include <gtest/gtest.h>

namespace {

// The expected words leave out "korva" as well, so argv[0] is skipped and not taken for a door
// word. PORT:03F8:4 stays a word because it lacks the leading dashes, and it comes second although
// options stand on both sides of it.
TEST(CommandLine, OptionsAreTakenOutAndWordsKeepTheirOrder) {
  const char* argv[] = {"korva",       "--line=stdio", "/bbs/node1/DOOR.SYS", "--telnet",
                        "PORT:03F8:4", "--uart=8250",  "--sysop=none",        "--charset=utf8"};
  CommandLine cl;
  std::string error;
  ASSERT_TRUE(parse_command_line(8, argv, cl, error)) << error;
  EXPECT_EQ(cl.words, (std::vector<std::string>{"/bbs/node1/DOOR.SYS", "PORT:03F8:4"}));
  EXPECT_EQ(cl.line, "stdio");
  EXPECT_TRUE(cl.telnet);
  EXPECT_EQ(cl.uart, UartModelOption::Uart8250);
  EXPECT_EQ(cl.sysop, SysopMode::None);
  EXPECT_EQ(cl.charset, host::Charset::Utf8);
}

TEST(CommandLine, BadOptionsAreRefusedWithAMessage) {
  // The refused values fail in different ways: an unknown kind (serial), a missing or non-numeric
  // descriptor (fd:, fd:x1), an empty device name before ",nocd", an unknown tty flag, and options
  // given without their value.
  for (const char* bad : {"--line=serial", "--line=fd:", "--line=fd:x1", "--line=tty:,nocd",
                          "--line=tty:/dev/ttyS0,crtscts", "--uart=16550", "--sysop=maybe",
                          "--frobnicate", "--line", "--charset=latin1", "--charset"}) {
    const char* argv[] = {"korva", "DOOR.SYS", bad};
    CommandLine cl;
    std::string error;
    EXPECT_FALSE(parse_command_line(3, argv, cl, error)) << bad;
    // Just the program's prefix is checked, so the rest of a message can be reworded without
    // breaking this test.
    EXPECT_NE(error.find("korva:"), std::string::npos) << bad;
  }
}

TEST(CommandLine, TheLastTelnetOptionWins) {
  struct Case {
    std::vector<const char*> options;
    // Two flags, so that a command line that says nothing about telnet (both false) can be told
    // from one that refuses it.
    bool telnet, no_telnet;
  };
  const Case cases[] = {{{}, false, false},
                        {{"--telnet"}, true, false},
                        {{"--no-telnet"}, false, true},
                        {{"--telnet", "--no-telnet"}, false, true},
                        {{"--no-telnet", "--telnet"}, true, false}};
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"korva", "DOOR32.SYS"};
    // The options go after the program name and the drop file, in table order; the last two cases
    // differ in that order alone.
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    CommandLine cl;
    std::string error;
    ASSERT_TRUE(parse_command_line(int(argv.size()), argv.data(), cl, error)) << error;
    EXPECT_EQ(cl.telnet, c.telnet) << c.options.size();
    EXPECT_EQ(cl.no_telnet, c.no_telnet) << c.options.size();
  }
}

TEST(CommandLine, DefaultsAndLineForms) {
  // Two --line options are accepted together and the later one replaces the earlier, so the result
  // is fd:3.
  const char* argv[] = {"korva", "--line=tty:/dev/ttyS1", "--line=fd:3"};
  CommandLine cl;
  std::string error;
  ASSERT_TRUE(parse_command_line(3, argv, cl, error));
  EXPECT_EQ(cl.line, "fd:3");
  const char* nocd[] = {"korva", "--line=tty:/dev/ttyUSB0,nocd"};
  // This parses into the same cl, which still holds fd:3, so the new value has to replace it; the
  // ",nocd" suffix stays part of the string.
  ASSERT_TRUE(parse_command_line(2, nocd, cl, error)) << error;
  EXPECT_EQ(cl.line, "tty:/dev/ttyUSB0,nocd");
  // Start from a fresh object, so that the values checked below are the defaults and not leftovers
  // of the earlier parses.
  cl = CommandLine{};
  ASSERT_TRUE(parse_command_line(3, argv, cl, error));
  EXPECT_TRUE(cl.words.empty());
  EXPECT_EQ(cl.sysop, SysopMode::Auto);
  EXPECT_EQ(cl.uart, UartModelOption::Uart16550A);
  EXPECT_EQ(cl.charset, host::Charset::Cp437);
}

TEST(CommandLine, AttachListsOrNamesTheDoorToWatch) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    const char* target;
  };
  for (const Case& c :
       {Case{{"korva", "--attach"}, true, ""}, Case{{"korva", "--attach=2"}, true, "2"},
        Case{{"korva", "--attach=pid:77"}, true, "pid:77"},
        Case{{"korva", "--attach=1", "DOOR.SYS"}, false, ""}}) {
    CommandLine cl;
    std::string error;
    EXPECT_EQ(parse_command_line(int(c.args.size()), c.args.data(), cl, error), c.ok)
        << c.args.back();
    // A refused command line has no promised contents, so its fields are not looked at.
    if (!c.ok) continue;
    EXPECT_TRUE(cl.attach);
    EXPECT_EQ(cl.attach_target, c.target);
  }
}

}  // namespace
