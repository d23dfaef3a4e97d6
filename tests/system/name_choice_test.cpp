// One caller of a BBS that writes every drop-file kind (as ENiGMA½ does: the real name and
// the handle in DOOR.SYS and DOOR32.SYS, the handle alone in DORINFO1.DEF) calls the built
// door once with each kind, as the BBS runs it on standard I/O. With --name the three
// calls are one player; without it, the kinds' own choices make three.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/bbs_door.h"
#include "support/temp_dir.h"

namespace {

const std::string REAL_NAME = "Marta Kovalenko", HANDLE = "nightjar";

std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

struct DropFile {
  const char* name;
  std::string bytes;
  bool ansi_warning = false;  // the file does not say the caller has ANSI
};

std::vector<DropFile> drop_files() {
  std::vector<std::string> door_sys(52, "0");
  door_sys[0] = "COM1:";
  door_sys[1] = door_sys[4] = "57600";
  door_sys[3] = "1";
  for (int line : {6, 7, 8, 9, 38, 39, 40}) door_sys[size_t(line - 1)] = "Y";
  door_sys[9] = REAL_NAME;
  door_sys[10] = "Anywhere";
  door_sys[18] = "256";
  door_sys[19] = "GR";
  door_sys[20] = "25";
  door_sys[35] = HANDLE;
  return {
      {"DOOR.SYS", crlf_lines(door_sys)},
      {"DOOR32.SYS",
       crlf_lines({"2", "-1", "57600", "Test BBS", "1", REAL_NAME, HANDLE, "30", "256", "1", "1"})},
      {"DORINFO1.DEF",
       crlf_lines({"Test BBS", "sysop", "sysop", "COM1", "57600", "0", HANDLE, HANDLE, "Anywhere",
                   "1", "30", "256", "-1"}),
       true},
  };
}

// A call on pipes as standard I/O: the caller signs on and quits.
void call(const test::TempDir& door_dir, const test::TempDir& node, const DropFile& file,
          const std::vector<std::string>& options) {
  node.write(file.name, file.bytes);
  std::vector<std::string> args = {node.path() + "/" + file.name, "--line=stdio", "--sysop=none"};
  args.insert(args.end(), options.begin(), options.end());
  const test::LineEnds ends = test::pipe_line();
  ASSERT_GE(ends.door_in, 0);
  test::Wiring w;
  w.stdin_fd = ends.door_in;
  w.stdout_fd = ends.door_out;
  test::BbsDoor door(door_dir.path(), args, w);
  close(ends.door_in);
  close(ends.door_out);
  test::CallerEnd caller(ends.caller_in, ends.caller_out);
  ASSERT_TRUE(caller.expect("Press (Enter) to continue: ")) << file.name << door.errors();
  caller.send("\r");
  if (file.ansi_warning) {
    ASSERT_TRUE(caller.expect("key to Quit >> ")) << file.name;
    caller.send("C\r");
  }
  ASSERT_TRUE(caller.expect("Press (Enter) to continue: ")) << file.name;
  caller.send("\r");
  ASSERT_TRUE(caller.expect("Your Choice ?? >>  ")) << file.name;
  caller.send("Q\r");
  EXPECT_EQ(door.wait(), 0) << file.name << door.errors();
}

// The names of KRVAUSER.FIL's records, in order.
std::vector<std::string> players(const test::TempDir& door_dir) {
  const std::string records = door_dir.read("KRVAUSER.FIL");
  std::vector<std::string> names;
  for (size_t at = 0; at + 81 <= records.size(); at += 81)
    names.push_back(records.substr(at, 26).c_str());
  return names;
}

TEST(NameChoice, OneCallerIsOnePlayerWhicheverDropFileTheBbsWrites) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> players;
  };
  const Case cases[] = {
      {{"--name=alias"}, {HANDLE}},
      // DORINFO1.DEF carries no real name: of the three, only it gives the handle.
      {{"--name=real"}, {REAL_NAME, HANDLE}},
      {{}, {REAL_NAME, HANDLE, HANDLE + " " + HANDLE}},
  };
  for (const Case& c : cases) {
    test::TempDir door_dir, node;
    door_dir.copy_sample_bbs();
    for (const DropFile& file : drop_files())
      ASSERT_NO_FATAL_FAILURE(call(door_dir, node, file, c.options));
    EXPECT_EQ(players(door_dir), c.players) << (c.options.empty() ? "" : c.options[0]);
  }
}

}  // namespace
