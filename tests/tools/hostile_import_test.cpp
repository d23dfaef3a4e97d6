// korvaq import against hostile packs: JSON nested without end, numbers past any range,
// more records than a pack may hold, and sources that are no file (a device, a FIFO, a
// directory) or too large. Each is a whole-pack refusal with a clear message and its exit
// status, never a crash, a hang or memory without bound; KORVA.DAT is left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/korvaq.h"
#include "support/temp_dir.h"
#include "sysop/import.h"

namespace {

std::string nested(size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}
std::string repeated(const std::string& unit, long times, const std::string& between = "") {
  std::string out;
  for (long i = 0; i < times; ++i) out += (i ? between : "") + unit;
  return out;
}

struct HostilePack {
  const char* name;
  std::string text;
  bool json;
  const char* fatal;  // a text the whole-pack refusal must hold
};

class HostileImport : public ::testing::TestWithParam<HostilePack> {};

TEST_P(HostileImport, IsRefusedWholeWithItsReason) {
  const HostilePack& c = GetParam();
  const sysop::Pack pack = c.json ? sysop::read_opentdb(c.text, {}) : sysop::read_csv(c.text, {});
  EXPECT_NE(pack.fatal.find(c.fatal), std::string::npos) << pack.fatal;
  EXPECT_TRUE(pack.questions.empty());
  EXPECT_TRUE(pack.refused.empty());
}

const std::string good_entry = R"({"question":"Who?","correct_answer":"Me"})";

INSTANTIATE_TEST_SUITE_P(
    Packs, HostileImport,
    ::testing::Values(
        HostilePack{"ResponseCodeNestedDeep",
                    "{\"response_code\":" + nested(100'000, "1") + ",\"results\":[]}", true,
                    "nested deeper than 64 levels"},
        HostilePack{"BracketsAlone", nested(1'000'000), true, "nested deeper than 64 levels"},
        HostilePack{
            "AQuestionNestedDeep",
            "{\"results\":[{\"question\":" + nested(65, "\"Q\"") + ",\"correct_answer\":\"A\"}]}",
            true, "nested deeper than 64 levels"},
        HostilePack{"ANumberPastAnyRange", "{\"response_code\":1e999999,\"results\":[]}", true,
                    "line 1: a number out of range"},
        HostilePack{"ANegativeNumberPastAnyRange",
                    "{\"results\":[\n{\"question\":\"Q\",\"x\":-1e999999}]}", true,
                    "line 2: a number out of range"},
        HostilePack{"MoreEntriesThanAPackHolds",
                    "[" + repeated("[]", sysop::MAX_PACK_RECORDS + 1, ",") + "]", true,
                    "more than 20000 entries"},
        HostilePack{
            "MoreGoodEntriesThanAPackHolds",
            "{\"results\":[" + repeated(good_entry, sysop::MAX_PACK_RECORDS + 1, ",") + "]}", true,
            "more than 20000 entries"},
        HostilePack{"MoreRowsThanAPackHolds", repeated("Who?,me\n", sysop::MAX_PACK_RECORDS + 1),
                    false, "more than 20000 rows"},
        HostilePack{"MoreBadlyQuotedRowsThanAPackHolds",
                    repeated("a\"b,c\n", sysop::MAX_PACK_RECORDS + 1), false,
                    "more than 20000 rows"}),
    [](const auto& info) { return std::string(info.param.name); });

// Within the caps, the same reader still takes what it always took.
TEST(HostileImportLimits, APackAtTheCapsIsRead) {
  const std::string deep_but_allowed =
      "{\"results\":[{\"question\":\"Q?\",\"correct_answer\":\"A\",\"x\":" + nested(61) + "}]}";
  EXPECT_EQ(sysop::read_opentdb(deep_but_allowed, {}).fatal, "");
  EXPECT_EQ(sysop::read_opentdb(deep_but_allowed, {}).questions.size(), 1u);
  std::string csv;
  for (long i = 0; i < sysop::MAX_PACK_RECORDS; ++i) csv += "Q" + std::to_string(i) + "?,a\n";
  const sysop::Pack pack = sysop::read_csv(csv, {});
  EXPECT_EQ(pack.fatal, "");
  EXPECT_EQ(long(pack.questions.size()), sysop::MAX_PACK_RECORDS);
}

// Later fields win over earlier ones, as in any JSON reader, and a second "results" list
// stands for the first.
TEST(HostileImportLimits, RepeatedKeysCountOnceTheLastTime) {
  const sysop::Pack pack = sysop::read_opentdb(
      R"({"results":[{"question":"Lost?","correct_answer":"x"}],"response_code":0,
          "results":[{"question":"First?","correct_answer":"no","correct_answer":"yes"},
                     {"question":"Second?","question":7,"correct_answer":"b"}]})",
      {});
  EXPECT_EQ(pack.fatal, "");
  ASSERT_EQ(pack.questions.size(), 1u);
  EXPECT_EQ(pack.questions[0].question, "First?");
  EXPECT_EQ(pack.questions[0].answer, "YES");
  ASSERT_EQ(pack.refused.size(), 1u);
  EXPECT_EQ(pack.refused[0].where, 2);
}

class HostileSource : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.copy_sample_bbs();
    dat_before = dir.read("KORVA.DAT");
  }
  sysop::Outcome import(const std::string& source, sysop::ImportOptions options = {}) {
    return sysop::import_pack(dir.path(), source, options, 0);
  }
  test::TempDir dir;
  std::string dat_before;
};

TEST_F(HostileSource, OnlyARegularFileIsRead) {
  ASSERT_EQ(mkfifo((dir.path() + "/pack.csv").c_str(), 0600), 0);  // nobody ever writes it
  ASSERT_EQ(mkdir((dir.path() + "/folder.json").c_str(), 0700), 0);
  for (const std::string& source : {std::string("/dev/zero"), std::string("/dev/urandom"),
                                    dir.path() + "/pack.csv", dir.path() + "/folder.json"}) {
    const sysop::Outcome o = import(source);
    EXPECT_EQ(o.status, sysop::FILE_ERROR) << source;
    EXPECT_NE(o.err.find(source + ": not a regular file"), std::string::npos) << o.err;
  }
  const sysop::Outcome missing = import(dir.path() + "/missing.csv");
  EXPECT_EQ(missing.status, sysop::FILE_ERROR);
  EXPECT_NE(missing.err.find("cannot read it"), std::string::npos) << missing.err;
  EXPECT_EQ(dir.read("KORVA.DAT"), dat_before);
}

TEST_F(HostileSource, AFileLargerThanAPackMayBeIsRefusedUnread) {
  const std::string path = dir.path() + "/huge.csv";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t(sysop::MAX_PACK_BYTES) + 1), 0);  // sparse: no disk taken
  close(fd);
  const sysop::Outcome o = import(path);
  EXPECT_EQ(o.status, sysop::REFUSED);
  EXPECT_NE(o.err.find("more than 16 MiB"), std::string::npos) << o.err;
  EXPECT_EQ(dir.read("KORVA.DAT"), dat_before);
}

// The built program, as a sysop runs it on packs made to crash it: an exit status and a
// message each time.
TEST_F(HostileSource, TheProgramNeverCrashes) {
  dir.write("deep.json", "{\"response_code\":" + nested(100'000, "1") + "}");
  dir.write("huge_number.json", "{\"response_code\":1e999999}");
  dir.write("brackets.json", nested(5'000'000));
  struct Run {
    const char* args;
    int status;
    const char* says;
  };
  for (const Run& r : {Run{"import deep.json", 1, "nested deeper than 64 levels"},
                       Run{"import huge_number.json", 1, "a number out of range"},
                       Run{"import brackets.json", 1, "nested deeper than 64 levels"},
                       Run{"import /dev/zero --format=opentdb", 3, "not a regular file"}}) {
    std::string out;
    EXPECT_EQ(test::korvaq(std::string(r.args) + " --dir=" + dir.path(), &out), r.status)
        << r.args << ": " << out;
    EXPECT_NE(out.find(r.says), std::string::npos) << r.args << ": " << out;
  }
  EXPECT_EQ(dir.read("KORVA.DAT"), dat_before);
}

}  // namespace
