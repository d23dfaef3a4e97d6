// The program's own options are taken out before the door sees its words.
#include <gtest/gtest.h>

#include "game/command_line.h"

namespace {

TEST(CommandLine, OptionsAreTakenOutAndWordsKeepTheirOrder) {
  const char* argv[] = {"korva", "--line=stdio", "/bbs/node1/DOOR.SYS", "--telnet",
                        "PORT:03F8:4", "--uart=8250", "--sysop=none"};
  CommandLine cl;
  std::string error;
  ASSERT_TRUE(parse_command_line(7, argv, cl, error)) << error;
  EXPECT_EQ(cl.words, (std::vector<std::string>{"/bbs/node1/DOOR.SYS", "PORT:03F8:4"}));
  EXPECT_EQ(cl.line, "stdio");
  EXPECT_TRUE(cl.telnet);
  EXPECT_EQ(cl.uart, UartModelOption::Uart8250);
  EXPECT_EQ(cl.sysop, SysopMode::None);
}

TEST(CommandLine, BadOptionsAreRefusedWithAMessage) {
  for (const char* bad : {"--line=serial", "--line=fd:", "--line=fd:x1", "--uart=16550",
                          "--sysop=maybe", "--frobnicate", "--line"}) {
    const char* argv[] = {"korva", "DOOR.SYS", bad};
    CommandLine cl;
    std::string error;
    EXPECT_FALSE(parse_command_line(3, argv, cl, error)) << bad;
    EXPECT_NE(error.find("korva:"), std::string::npos) << bad;
  }
}

TEST(CommandLine, DefaultsAndLineForms) {
  const char* argv[] = {"korva", "--line=tty:/dev/ttyS1", "--line=fd:3"};
  CommandLine cl;
  std::string error;
  ASSERT_TRUE(parse_command_line(3, argv, cl, error));
  EXPECT_EQ(cl.line, "fd:3");
  EXPECT_TRUE(cl.words.empty());
  EXPECT_EQ(cl.sysop, SysopMode::Auto);
  EXPECT_EQ(cl.uart, UartModelOption::Uart16550A);
}

}  // namespace
