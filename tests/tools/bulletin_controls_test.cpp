// korvaq bulletin from a damaged or hand-edited index.hs whose names hold control bytes:
// in no format and no code page does a control byte of a name reach the output, where it
// would steer the terminal of everyone shown the bulletin; each is shown as '?' and said.
#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "sysop/chores.h"

namespace {

std::string index_line(const std::string& points, const std::string& name) {
  return points + std::string(27, ' ') + name + "\r\n";
}

TEST(BulletinControls, NoControlByteOfANameReachesAnyFormat) {
  test::TempDir dir;
  dir.copy_sample_bbs();
  dir.write("index.hs",
            index_line("006000", "EVIL\x1b[2J\x07\tX\x7F") + index_line("003000", "ANN"));
  for (const char* format : {"text", "ansi", "html", "json"})
    for (bool cp437 : {false, true}) {
      const sysop::Outcome o = sysop::bulletin(dir.path(), format, cp437, 0);
      const std::string where = std::string(format) + (cp437 ? " cp437" : " utf8");
      EXPECT_EQ(o.status, sysop::DONE_WITH_FINDINGS) << where;
      EXPECT_NE(o.err.find("index.hs:1: control characters in the name, shown as ?"),
                std::string::npos)
          << where << ": " << o.err;
      EXPECT_NE(o.out.find("EVIL?[2J??X?"), std::string::npos) << where << ": " << o.out;
      EXPECT_NE(o.out.find("ANN"), std::string::npos) << where;
      for (char c = 0; c < 0x20; ++c) {
        if (c == '\n' || c == '\r' || (c == 0x1b && std::string(format) == "ansi")) continue;
        EXPECT_EQ(o.out.find(c), std::string::npos) << where << ": control byte " << int(c);
      }
      EXPECT_EQ(o.out.find('\x7F'), std::string::npos) << where;
      EXPECT_EQ(o.out.find("\x1b[2J"), std::string::npos) << where;
    }
}

TEST(BulletinControls, ASoundIndexHasNoFindings) {
  test::TempDir dir;
  dir.copy_sample_bbs();
  dir.write("index.hs", index_line("003000", "ANN"));
  const sysop::Outcome o = sysop::bulletin(dir.path(), "ansi", true, 0);
  EXPECT_EQ(o.status, sysop::DONE) << o.err;
  EXPECT_EQ(o.err, "");
}

}  // namespace
