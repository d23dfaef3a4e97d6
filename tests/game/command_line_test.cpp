// The program's own options are taken out before the door sees its words.
#include "game/command_line.h"

#include <gtest/gtest.h>

namespace {

// Five options and two words go in, and the program's name in argv[0] lands in neither group. The
// options stand before, between and after the words, so the check on cl.words shows that taking
// options out leaves the words in their given order.
TEST(CommandLine, OptionsAreTakenOutAndWordsKeepTheirOrder) {
  const char* argv[] = {"korva",       "--line=stdio", "/bbs/node1/DOOR.SYS", "--telnet",
                        "PORT:03F8:4", "--uart=8250",  "--sysop=none",        "--charset=utf8"};
  CommandLine cl;
  std::string error;
  // The array has no closing null pointer, so the count is all that bounds it. It includes the
  // program's name and must change along with the list.
  ASSERT_TRUE(parse_command_line(8, argv, cl, error)) << error;
  EXPECT_EQ(cl.words, (std::vector<std::string>{"/bbs/node1/DOOR.SYS", "PORT:03F8:4"}));
  EXPECT_EQ(cl.line, "stdio");
  EXPECT_TRUE(cl.telnet);
  EXPECT_EQ(cl.uart, UartModelOption::Uart8250);
  EXPECT_EQ(cl.sysop, SysopMode::None);
  EXPECT_EQ(cl.charset, host::Charset::Utf8);
}

TEST(CommandLine, BadOptionsAreRefusedWithAMessage) {
  // Each entry is the only bad thing about its option. The ports 0 and 65536 lie just outside the
  // range 1 to 65535, and "23x" shows that digits followed by other text do not pass as a number.
  // In "tcp:::1:23" an address containing colons stands without brackets, while "tcp:[::1]:2323"
  // is accepted further down.
  for (const char* bad : {"--line=serial",
                          "--line=fd:",
                          "--line=fd:x1",
                          "--line=fd:-3",
                          "--line=tty:,nocd",
                          "--line=tty:/dev/ttyS0,crtscts",
                          "--line=tcp:",
                          "--line=tcp:host",
                          "--line=tcp::23",
                          "--line=tcp:host:0",
                          "--line=tcp:host:65536",
                          "--line=tcp:host:23x",
                          "--line=tcp:::1:23",
                          "--line=tcp:[]:23",
                          "--uart=16550",
                          "--sysop=maybe",
                          "--frobnicate",
                          "--line",
                          "--charset=latin1",
                          "--charset",
                          "--log=",
                          "--log",
                          "--name=handle",
                          "--name",
                          "--telnet=yes",
                          "--attach=pid:",
                          "--attach=pid:x",
                          "--attach=",
                          "-x"}) {
    // The bad option comes last, so a form such as "--line" or "--name" with no value has no
    // following argument that could be taken for it.
    const char* argv[] = {"korva", "DOOR.SYS", bad};
    CommandLine cl;
    std::string error;
    EXPECT_FALSE(parse_command_line(3, argv, cl, error)) << bad;
    // A refusal must also fill in the error text, and that text has to carry the "korva:" prefix.
    // Returning false alone is not enough.
    EXPECT_NE(error.find("korva:"), std::string::npos) << bad;
  }
}

// Two flags hold three states: both false means neither option was given, and otherwise just the
// one named last is set. For "--telnet --no-telnet" the second option must clear telnet as well as
// set no_telnet.
TEST(CommandLine, TheLastTelnetOptionWins) {
  struct Case {
    std::vector<const char*> options;
    bool telnet, no_telnet;
  };
  const Case cases[] = {{{}, false, false},
                        {{"--telnet"}, true, false},
                        {{"--no-telnet"}, false, true},
                        {{"--telnet", "--no-telnet"}, false, true},
                        {{"--no-telnet", "--telnet"}, true, false}};
  for (const Case& c : cases) {
    // The argument list is built for each case because its length varies: two entries with no
    // options, four with a pair. Its size is passed as the count, so the program's name is
    // included.
    std::vector<const char*> argv = {"korva", "DOOR32.SYS"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    CommandLine cl;
    std::string error;
    ASSERT_TRUE(parse_command_line(int(argv.size()), argv.data(), cl, error)) << error;
    EXPECT_EQ(cl.telnet, c.telnet) << c.options.size();
    EXPECT_EQ(cl.no_telnet, c.no_telnet) << c.options.size();
  }
}

TEST(CommandLine, DefaultsAndLineForms) {
  // Two --line options are given on purpose: the later one, "fd:3", must replace the tty form.
  const char* argv[] = {"korva", "--line=tty:/dev/ttyS1", "--line=fd:3", "DOOR.SYS"};
  CommandLine cl;
  std::string error;
  ASSERT_TRUE(parse_command_line(4, argv, cl, error));
  EXPECT_EQ(cl.line, "fd:3");
  // These are accepted forms, and cl.line must hold each exactly as written, with suffixes such as
  // ",nocd" and the brackets still in place.
  for (const char* form : {"tty:/dev/ttyUSB0,nocd", "tcp:127.0.0.1:8888", "tcp:bbs.example:23",
                           "tcp:[::1]:2323", "stdio"}) {
    // The joined text needs a named string, because the argument array keeps only a pointer into
    // it and that pointer must stay valid through the parse and the checks.
    const std::string option = std::string("--line=") + form;
    const char* given[] = {"korva", "DOOR32.SYS", option.c_str()};
    ASSERT_TRUE(parse_command_line(3, given, cl, error)) << error;
    EXPECT_EQ(cl.line, form);
  }
  // The loop above used the same object, so it is replaced with a new one before the defaults are
  // checked.
  cl = CommandLine{};
  ASSERT_TRUE(parse_command_line(4, argv, cl, error));
  EXPECT_EQ(cl.words, std::vector<std::string>{"DOOR.SYS"});
  EXPECT_EQ(cl.sysop, SysopMode::Auto);
  EXPECT_EQ(cl.name, NameRule::AsDropFile);
  // An empty path with log_off false means that no --log option was given. "--log=none" leaves the
  // path empty too, so log_off is what tells the two apart.
  EXPECT_EQ(cl.log_path, "");
  EXPECT_FALSE(cl.log_off);
  EXPECT_EQ(cl.uart, UartModelOption::Uart16550A);
  EXPECT_EQ(cl.charset, host::Charset::Cp437);
}

TEST(CommandLine, AttachListsOrNamesTheDoorToWatch) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    const char* target;
  };
  // A bare "--attach" is accepted with an empty target, although "--attach=" is refused in the
  // list above. A drop file beside --attach is refused, and so is a command line with neither of
  // them.
  for (const Case& c :
       {Case{{"korva", "--attach"}, true, ""}, Case{{"korva", "--attach=2"}, true, "2"},
        Case{{"korva", "--attach=pid:77"}, true, "pid:77"},
        Case{{"korva", "--attach=1", "DOOR.SYS"}, false, ""}, Case{{"korva"}, false, ""}}) {
    CommandLine cl;
    std::string error;
    EXPECT_EQ(parse_command_line(int(c.args.size()), c.args.data(), cl, error), c.ok)
        << c.args.back();
    // The fields are checked after a successful parse only; nothing is expected of them after a
    // refusal.
    if (!c.ok) continue;
    EXPECT_TRUE(cl.attach);
    EXPECT_EQ(cl.attach_target, c.target);
  }
}

// Words stay in their order among options wherever the options come, and "--" ends the
// options, so even a word that looks like one reaches the door.
TEST(CommandLine, WordsKeepTheirPlacesAroundOptionsAndAfterTheEnd) {
  // "--third" is no known option and would be refused before the "--". The "--" itself is dropped,
  // so eight arguments give three words.
  const char* argv[] = {"korva",        "--sysop=none", "DOOR.SYS", "--log=none",
                        "--name=alias", "PORT:02F8:3",  "--",       "--third"};
  CommandLine cl;
  std::string error;
  ASSERT_TRUE(parse_command_line(8, argv, cl, error)) << error;
  EXPECT_EQ(cl.words, (std::vector<std::string>{"DOOR.SYS", "PORT:02F8:3", "--third"}));
  EXPECT_TRUE(cl.log_off);
  EXPECT_EQ(cl.name, NameRule::Alias);
}

TEST(CommandLine, LogAndNameOptions) {
  struct Case {
    const char* option;
    std::string log_path;
    bool log_off;
    NameRule name;
  };
  // Each case gives one option and checks all three fields, so an option that disturbed its
  // neighbour's default would show. "none" is a reserved value: it sets log_off and does not
  // become a file name.
  for (const Case& c :
       {Case{"--log=/var/log/korva.log", "/var/log/korva.log", false, NameRule::AsDropFile},
        Case{"--log=none", "", true, NameRule::AsDropFile},
        Case{"--name=real", "", false, NameRule::Real},
        Case{"--name=alias", "", false, NameRule::Alias}}) {
    const char* argv[] = {"korva", "DOOR.SYS", c.option};
    CommandLine cl;
    std::string error;
    ASSERT_TRUE(parse_command_line(3, argv, cl, error)) << c.option << ": " << error;
    EXPECT_EQ(cl.log_path, c.log_path) << c.option;
    EXPECT_EQ(cl.log_off, c.log_off) << c.option;
    EXPECT_EQ(cl.name, c.name) << c.option;
  }
}

// Help needs no drop file; a parse after a refused one starts afresh.
TEST(CommandLine, HelpAndAFreshStartAfterAnError) {
  const char* bad[] = {"korva", "--frobnicate", "DOOR.SYS"};
  CommandLine cl;
  std::string error;
  EXPECT_FALSE(parse_command_line(3, bad, cl, error));
  // "--he" shows that a shortened form of the long option is accepted too.
  for (const char* help : {"--help", "-h", "--he"}) {
    const char* argv[] = {"korva", help};
    ASSERT_TRUE(parse_command_line(2, argv, cl, error)) << help << ": " << error;
    EXPECT_TRUE(cl.help) << help;
  }
  // The object still has help set from the loop, so the check that it is false proves that the
  // parse clears old results itself.
  const char* good[] = {"korva", "DOOR.SYS", "--telnet"};
  ASSERT_TRUE(parse_command_line(3, good, cl, error)) << error;
  EXPECT_FALSE(cl.help);
  EXPECT_TRUE(cl.telnet);
}

}  // namespace
