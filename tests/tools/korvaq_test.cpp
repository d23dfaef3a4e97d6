// korvaq, the question-file tool: what the check reports for each fault of a KORVA.DAT,
// the build from the source form, and the program's report and exit status.
#include "support/korvaq.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../../tools/question_file.h"
#include "support/temp_dir.h"

namespace {

// Both fields are padded with spaces to their fixed widths, 50 for the question and 28 for the
// answer, so a record is 78 characters plus CR LF, 80 bytes in all. resize also cuts: a field
// given too long is shortened without a word, so a test that needs an overlong line has to build
// it some other way.
std::string line(const std::string& q, const std::string& a) {
  std::string l = q, ans = a;
  l.resize(50, ' ');
  ans.resize(28, ' ');
  return l + ans + "\r\n";
}

// The name becomes the suffix of the generated test's name, so it must be unique in the table and
// made of letters and digits, or GoogleTest rejects it.
struct DatCase {
  const char* name;
  std::string bytes;
  // The exit status expected: 0 asks for no findings at all, 1 goes with the cases whose finding
  // is an error, and 2 with the two whose file still works but not as written, a cut answer and
  // too many records.
  int status;
  const char* finding;  // a text the report must hold, "" for none
};

class CheckDat : public ::testing::TestWithParam<DatCase> {};

// The check runs on bytes in memory, so "KORVA.DAT" is merely the label format_report puts before
// its findings and no such file is opened. The whole report is the failure message.
TEST_P(CheckDat, ReportsWhatTheDoorWouldGetWrong) {
  const DatCase& c = GetParam();
  const korvaq::Report r = korvaq::check_dat(c.bytes);
  const std::string report = korvaq::format_report(r, "KORVA.DAT");
  EXPECT_EQ(korvaq::exit_status(r), c.status) << report;
  if (*c.finding) {
    EXPECT_NE(report.find(c.finding), std::string::npos) << report;
  }
  // The status alone would miss a finding that does not raise it, so a correct file must also
  // leave the list empty.
  if (c.status == 0) {
    EXPECT_TRUE(r.findings.empty()) << report;
  }
}

// Makes n records numbered from 1. ANSWER is upper case and six characters long, which is as much
// as the PrefixOnly case shows being compared ('K-9 UN'), so these records cause no finding
// themselves and a case's fault stands alone.
std::string records(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += line("QUESTION " + std::to_string(i), "ANSWER");
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Files, CheckDat,
    ::testing::Values(
        DatCase{"Correct", records(3), 0, ""},
        DatCase{"TrailingCtrlZIsHarmless", records(3) + "\x1a", 0, ""},
        DatCase{"CtrlZInside", records(1) + "\x1a" + records(2), 1,
                "KORVA.DAT:2: error: Ctrl-Z ends the data here"},
        DatCase{"ShortLine", records(1) + "Q2 ANSWER\r\n" + records(1), 1,
                "KORVA.DAT:2: error: the line is 9 characters, not 78"},
        DatCase{"LongLine", records(1) + line("Q", "A").insert(50, "XYZ"), 1,
                "longer than its field"},
        DatCase{"BareLineFeed", records(1).substr(0, 78) + "\n", 1, "ends with a bare LF"},
        DatCase{"NoLastLineEnd", records(1).substr(0, 78), 1, "no CR LF: the door never asks it"},
        DatCase{"LowerCaseAnswer", line("Q", "Zenthoria"), 1,
                "lower-case letter in the answer 'Zenthoria'"},
        DatCase{"UntypableAnswer",
                line("Q",
                     "\x82"
                     "CAFE"),
                1, "no caller can type"},
        DatCase{"EmptyAnswer", line("Q", ""), 1, "no answer"},
        DatCase{"PrefixOnly", line("Q", "K-9 UNIT"), 2,
                "only 'K-9 UN' of the answer 'K-9 UNIT' is compared"},
        DatCase{"PastRecord410", records(412), 2, "records 411 on are never asked"},
        DatCase{"Empty", "", 1, "no complete record"}),
    [](const auto& info) { return std::string(info.param.name); });

// The source mixes CR LF and LF line ends, a comment, a blank line and uneven spaces around the
// bar. Two questions must remain, with the spaces trimmed and the answer, but not the question,
// turned to upper case.
TEST(BuildDat, SourceBecomesSeventyEightCharactersAndCrLfPerQuestion) {
  std::vector<korvaq::Question> qs;
  const korvaq::Report r = korvaq::parse_source(
      "# a comment\r\n\nWho leads the Academy? | commandant\nHow many moons? |3\n", qs);
  EXPECT_EQ(korvaq::exit_status(r), 0);
  ASSERT_EQ(qs.size(), 2u);
  const std::string dat = korvaq::build_dat(qs);
  EXPECT_EQ(dat, line("Who leads the Academy?", "COMMANDANT") + line("How many moons?", "3"));
  EXPECT_EQ(korvaq::exit_status(korvaq::check_dat(dat)), 0);
  // The way back is not byte for byte: the source's own comment and blank line are gone, a fixed
  // heading comes first, and the padding of the fields is stripped.
  EXPECT_EQ(korvaq::to_source(dat),
            "# question | answer\nWho leads the Academy? | COMMANDANT\nHow many moons? | 3\n");
}

// Each field is one character over its limit, 51 for 50 and 29 for 28, so an off-by-one in either
// would show. Parsing must go on after a fault, as all three lines are reported in one run under
// their own line numbers.
TEST(BuildDat, FieldsThatDoNotFitAreErrors) {
  std::vector<korvaq::Question> qs;
  const korvaq::Report r = korvaq::parse_source(
      std::string(51, 'Q') + " | A\nQ | " + std::string(29, 'A') + "\nno bar here\n", qs);
  const std::string report = korvaq::format_report(r, "SRC");
  EXPECT_EQ(korvaq::exit_status(r), 1);
  EXPECT_NE(report.find("SRC:1: error: the question is 51 characters, 50 fit"), std::string::npos);
  EXPECT_NE(report.find("SRC:2: error: the answer"), std::string::npos);
  EXPECT_NE(report.find("longer than the field (28 characters)"), std::string::npos);
  EXPECT_NE(report.find("SRC:3: error: no '|'"), std::string::npos);
}

TEST(KorvaqProgram, SampleQuestionFilePassesAndMatchesItsSource) {
  test::TempDir dir;
  std::string out;
  const std::string bbs = std::string(KORVA_SOURCE_DIR) + "/bbs/";
  EXPECT_EQ(test::korvaq("check " + bbs + "KORVA.DAT", &out), 0) << out;
  EXPECT_NE(out.find("0 errors, 0 warnings"), std::string::npos) << out;
  EXPECT_EQ(test::korvaq("build " + bbs + "KORVA.TXT built.dat", &out), 0) << out;
  // Compared inside EXPECT_TRUE so that a mismatch does not print both whole files, as EXPECT_EQ
  // would.
  EXPECT_TRUE(dir.read("built.dat") == dir.read(bbs + "KORVA.DAT"));
  const std::string sample = dir.read(bbs + "KORVA.DAT");
  // A record is 80 bytes, so 120 questions are at least 9600 bytes. The zero remainder below also
  // rules out a trailing Ctrl-Z, which the check by itself lets pass.
  EXPECT_GE(sample.size() / 80, 120u);
  EXPECT_EQ(sample.size() % 80, 0u);
}

// bad.txt holds an answer that is merely cut and one of 30 characters that does not fit in 28: the
// error decides the status, and nothing is written.
TEST(KorvaqProgram, ExitStatusAndNothingBuiltOnErrors) {
  test::TempDir dir;
  dir.write("bad.txt", "Q | K-9 UNIT\nQ2 | " + std::string(30, 'A') + "\n");
  dir.write("warn.txt", "Q | K-9 UNIT\n");
  std::string out;
  EXPECT_EQ(test::korvaq("build bad.txt out.dat", &out), 1);
  // This has to come before the build from warn.txt, which does write out.dat.
  EXPECT_FALSE(dir.exists("out.dat"));
  EXPECT_NE(out.find("out.dat: not written"), std::string::npos);
  EXPECT_EQ(test::korvaq("build warn.txt out.dat", &out), 2);
  // Status 2 here, not 3, shows that the build with a warning wrote its file, and that the same
  // warning is found again in the built form.
  EXPECT_EQ(test::korvaq("check out.dat", &out), 2);
  EXPECT_EQ(test::korvaq("check missing.dat", &out), 3);
  EXPECT_EQ(test::korvaq("frobnicate", &out), 64);
  EXPECT_NE(out.find("usage: korvaq check KORVA.DAT"), std::string::npos);
}

// --help is the usage on standard output; a command line korvaq cannot run has an exit
// status of its own, apart from a file that cannot be read (3), and changes nothing.
TEST(KorvaqProgram, HelpAndUsageErrors) {
  test::TempDir dir;
  dir.copy_sample_bbs();
  // Taken before the first command, so the comparison at the end covers all the refused command
  // lines, including those for repair and season-reset.
  const std::string before = dir.read("index.hs") + dir.read("KRVAUSER.FIL");
  std::string out;
  // The shell discards standard error, so what is found in out can only have come from standard
  // output.
  EXPECT_EQ(test::korvaq("--help 2>/dev/null", &out), 0);
  EXPECT_EQ(out.find("usage: korvaq check KORVA.DAT"), 0u) << out;
  EXPECT_EQ(test::korvaq("repair --help 2>/dev/null", &out), 0);
  EXPECT_NE(out.find("korvaq season-reset"), std::string::npos) << out;
  struct Case {
    const char* args;
    const char* message;
  };
  // A refusal must give its own message as well as the usage. The bad --wait values cover letters,
  // a negative number, nothing at all and 1e9; a fraction such as 0.5 is accepted further down.
  for (const Case& c :
       {Case{"", "no command given"}, Case{"repair --wait=abc", "--wait takes seconds"},
        Case{"repair --wait=-3", "--wait takes seconds"},
        Case{"repair --wait=", "--wait takes seconds"},
        Case{"repair --wait=1e9", "--wait takes seconds"},
        Case{"repair --wait", "incomplete option --wait"},
        Case{"repair --frobnicate", "unknown, ambiguous"},
        Case{"repair --clear-records", "repair takes no --clear-records"},
        Case{"season-reset --cp437", "season-reset takes no --cp437"},
        Case{"check --dir=. KORVA.DAT", "check takes no --dir"},
        Case{"repair extra", "repair takes no words"},
        Case{"remove-player", "remove-player takes one word"},
        Case{"import a.csv b.csv", "import takes one word"},
        Case{"import a.csv --format=xml", "--format of import is csv or opentdb"},
        Case{"build KORVA.TXT", "build takes two files"}}) {
    EXPECT_EQ(test::korvaq(c.args, &out), 64) << c.args << ": " << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.args << ": " << out;
    EXPECT_NE(out.find("usage: korvaq"), std::string::npos) << c.args;
  }
  EXPECT_EQ(dir.read("index.hs") + dir.read("KRVAUSER.FIL"), before);
  // Options and words in any order, as getopt_long takes them.
  EXPECT_EQ(test::korvaq("--wait=0.5 players --dir=.", &out), 0) << out;
}

// A directory that holds neither the door's configuration nor its questions is no door
// directory: every chore there refuses, says so and leaves the directory as it was.
TEST(KorvaqProgram, AChoreOutsideADoorDirectoryChangesNothing) {
  test::TempDir dir;
  // The pack exists, so import cannot be refused for want of its input file. The empty player file
  // shows that a KRVAUSER.FIL alone does not make a door directory.
  dir.write("pack.csv", "Who leads the Academy?,COMMANDANT\n");
  dir.write("KRVAUSER.FIL", "");
  for (const char* chore :
       {"players", "season-reset", "season-reset --clear-records", "remove-player X", "repair",
        "check-all", "bulletin", "import pack.csv"}) {
    std::string out;
    EXPECT_EQ(test::korvaq(chore, &out), 3) << chore << ": " << out;
    EXPECT_NE(out.find(". is no door directory (neither KORVA.CFG nor KORVA.DAT is there); "
                       "nothing was changed"),
              std::string::npos)
        << chore << ": " << out;
    for (const char* made : {"index.hs", "KORVA.HS", "KORVA.DAT", "KORVA.JNL", "KORVA.LOG"})
      EXPECT_FALSE(dir.exists(made)) << chore << " made " << made;
    EXPECT_EQ(dir.read("KRVAUSER.FIL"), "") << chore;
  }
  // The full listing catches a leftover under a name the loop above does not look for. A set is
  // used because directory_iterator gives no fixed order.
  std::set<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    entries.insert(e.path().filename());
  EXPECT_EQ(entries, (std::set<std::string>{"KRVAUSER.FIL", "pack.csv"}));
  // Either file makes it one.
  for (const char* marker : {"KORVA.CFG", "KORVA.DAT"}) {
    test::TempDir door;
    door.copy_sample_bbs();
    // Removes the other file of the pair: for KORVA.CFG as the marker KORVA.DAT goes, and the
    // reverse.
    std::remove(
        (door.path() + "/" + (std::string(marker) == "KORVA.CFG" ? "KORVA.DAT" : "KORVA.CFG"))
            .c_str());
    std::string out;
    // With one of the two files gone the chore may still end in another status; all that matters
    // is that the directory is not refused.
    EXPECT_NE(test::korvaq("players", &out), 3) << marker << ": " << out;
  }
}

// A missing directory gets the same refusal and status 3 as one that is no door directory, and
// naming it with --dir must not create it.
TEST(KorvaqProgram, AChoreOnADirectoryThatIsNotThereIsAFileError) {
  test::TempDir dir;
  dir.write("pack.csv", "Who leads the Academy?,COMMANDANT\n");
  for (const char* chore : {"players", "season-reset", "remove-player X", "repair", "check-all",
                            "bulletin", "import pack.csv"}) {
    std::string out;
    EXPECT_EQ(test::korvaq(std::string(chore) + " --dir=gone", &out), 3) << chore << ": " << out;
    EXPECT_NE(out.find("gone is no door directory"), std::string::npos) << chore << ": " << out;
    EXPECT_FALSE(dir.exists("gone")) << chore;
  }
}

// check-all run as the BBS's user finds what that user cannot write. Root may write
// anything, so as root it runs as nobody, for whom the test's files are read-only.
TEST(KorvaqProgram, CheckAllSaysWhatItsUserCannotWrite) {
  test::TempDir dir;
  dir.copy_sample_bbs();
  // runner is put before the korvaq command and stays empty when the tests do not run as root;
  // user is the name the findings must give.
  std::string runner, user;
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run as nobody";
    // With 0755 other users can enter and read the directory but not create files in it.
    chmod(dir.path().c_str(), 0755);
    // Supplementary groups are cleared too, since a group kept from root could still grant access.
    runner = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    user = "nobody";
  } else {
    // The owner's write bits must go as well, because the test's user owns these files. A
    // directory without write permission is what stops KORVA.LOG from being made.
    chmod("KRVAUSER.FIL", 0444);
    chmod(dir.path().c_str(), 0555);
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    user = pw->pw_name;
  }
  std::string out;
  const int status = test::korvaq("check-all --dir=" + dir.path() + " --wait=0", &out, runner);
  // Write permission comes back before the results are looked at, since removing the directory's
  // files and the last run both need it. The status was saved first for that reason.
  chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("KRVAUSER.FIL: error: cannot be written by " + user +
                     " (Permission denied): no score is saved"),
            std::string::npos)
      << out;
  EXPECT_NE(
      out.find("door directory: error: cannot be written by " + user + " (Permission denied)"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("KORVA.LOG: warning: cannot be made by " + user +
                     " (Permission denied): the doors keep no log"),
            std::string::npos)
      << out;
  // As the directory's owner, the same directory is sound.
  chmod("KRVAUSER.FIL", 0644);
  EXPECT_EQ(test::korvaq("check-all --wait=0", &out), 0) << out;
}

// The chores that change the door's files say so in the door log, with who ran them; the
// ones that only read leave it alone.
TEST(KorvaqProgram, ChangingChoresLogWhatTheyChanged) {
  // The order matters: the reading chores and the repair with --log=none run while no log exists,
  // so the plain repair is the first that may create one.
  test::TempDir dir;
  dir.copy_sample_bbs();
  std::string out;
  ASSERT_EQ(test::korvaq("players", &out), 0) << out;
  ASSERT_EQ(test::korvaq("check-all", &out), 0) << out;
  EXPECT_FALSE(dir.exists("KORVA.LOG"));
  ASSERT_EQ(test::korvaq("repair --log=none", &out), 0) << out;
  EXPECT_FALSE(dir.exists("KORVA.LOG"));
  ASSERT_EQ(test::korvaq("repair", &out), 0) << out;
  const passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  // The part a log line has between its process tag and its message, such as ' node - caller
  // "ann": repair: ' for a user ann.
  const std::string who = std::string(" node - caller \"") + pw->pw_name + "\": repair: ";
  const std::string log = dir.read("KORVA.LOG");
  EXPECT_NE(log.find(" korvaq["), std::string::npos) << log;
  EXPECT_NE(log.find(who + "index.hs and KORVA.HS rebuilt from "), std::string::npos) << log;
  EXPECT_NE(log.find(who + "exit status 0\n"), std::string::npos) << log;
}

// The chores that only read still change files when they first clear what a stopped
// korvaq left: that, and only that, is logged.
TEST(KorvaqProgram, ReadingChoresLogWhatTheyClearedFirst) {
  // A fresh directory for each command, because the first one to run clears the leftover and would
  // leave the next nothing to report.
  for (const char* command : {"players", "check-all", "bulletin"}) {
    SCOPED_TRACE(command);
    test::TempDir dir;
    dir.copy_sample_bbs();
    const std::string left = "index.hs.korvaq-abcd1234";
    dir.write(left, "half written");
    std::string out;
    test::korvaq(command, &out);
    EXPECT_FALSE(dir.exists(left));
    // A log that was never made counts as empty text, so the check below fails with its own
    // message.
    const std::string log = dir.exists("KORVA.LOG") ? dir.read("KORVA.LOG") : "";
    EXPECT_NE(log.find(std::string(": ") + command + ": " + left +
                       ": removed, left by a korvaq run that was stopped\n"),
              std::string::npos)
        << log;
    test::korvaq(command, &out);  // nothing left to clear: nothing more logged
    // An unchanged log shows that the reading chore itself adds no entry, not even an exit status
    // as repair does.
    EXPECT_EQ(dir.read("KORVA.LOG"), log);
  }
}

}  // namespace
