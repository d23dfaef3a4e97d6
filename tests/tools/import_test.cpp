// korvaq import: question packs in CSV and in the open trivia database's JSON, each bad record
// refused with its line or entry and why, and KORVA.DAT written only when all is good (or
// with --skip-bad, the good ones).
#include "sysop/import.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KORVA_SOURCE_DIR) + "/tests/tools/fixtures/" + name,
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds one 80-byte record: 50 for the question, 28 for the answer, then CR LF. The resize also
// cuts text that is too long without a word, and nothing is upper-cased here, so a test must pass
// the answer as the file should hold it.
std::string dat_line(std::string q, std::string a) {
  q.resize(50, ' ');
  a.resize(28, ' ');
  return q + a + "\r\n";
}

struct Expected {
  // Counted from 1: a line of the CSV text, or an entry of the trivia list when the pack has
  // by_entry set.
  long where;
  const char* why;  // a text the refusal must hold
};

// Refusals must come in the order of the input. The count is asserted first because the loop
// indexes both lists; a mismatch there leaves only this helper, and the calling test carries on.
void expect_refusals(const sysop::Pack& pack, const std::vector<Expected>& expected) {
  ASSERT_EQ(pack.refused.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(pack.refused[i].where, expected[i].where) << pack.refused[i].why;
    EXPECT_NE(pack.refused[i].why.find(expected[i].why), std::string::npos)
        << "at " << expected[i].where << ": " << pack.refused[i].why;
  }
}

TEST(ImportCsv, EveryKindOfBadRowIsRefusedWithItsLine) {
  const sysop::Pack pack = sysop::read_csv(fixture("every_kind.csv"), {});
  expect_refusals(pack, {{7, "the question is 54 characters, 50 fit"},
                         {8, "the answer is 35 characters, 28 fit"},
                         {9, "the answer is empty"},
                         {10, "the question is empty"},
                         {11, "(U+2603) in the question has no code page 437 form"},
                         {12, "callers type answers in plain ASCII only"},
                         {13, "the same question as line 2"},
                         {14, "bad quoting"},
                         {15, "1 field: a row is question,answer"},
                         {16, "3 fields"},
                         {17, "not UTF-8"},
                         {18, "control character"},
                         {19, "never closed"}});
  // The header row is skipped; quoting, doubled quotes and a line end inside quotes are read
  // as RFC 4180 has them; answers are upper-cased.
  std::vector<std::pair<std::string, std::string>> good;
  for (const auto& q : pack.questions) good.emplace_back(q.question, q.answer);
  EXPECT_EQ(good, (std::vector<std::pair<std::string, std::string>>{
                      {"Who flies the Skyhawk?", "CAPTAIN VEY"},
                      {"Which moons, in order?", "ILO, VAST"},
                      {"The \"Iron\" Deans first name?", "MARO"},
                      {"A question over two lines?", "TWO"}}));
  EXPECT_EQ(pack.questions[3].line, 5);
}

// LF, CR LF and a lone CR must each count as one line end, also inside quotes and on blank lines,
// or the sysop is sent to the wrong line.
TEST(ImportCsv, LineNumbersWhateverTheLineEnds) {
  for (const char* end : {"\n", "\r\n", "\r"}) {
    const std::string e = end;
    const sysop::Pack pack =
        sysop::read_csv("Who?,me" + e + e + "\"Two" + e + "lines?\",x" + e + "Bad,", {});
    ASSERT_EQ(pack.refused.size(), 1u) << "line end " << int(e.back());
    EXPECT_EQ(pack.refused[0].where, 5) << "line end " << int(e.back());
    ASSERT_EQ(pack.questions.size(), 2u);
    EXPECT_EQ(pack.questions[1].line, 3);
  }
}

TEST(ImportCsv, HeaderRowIsTakenOnlyWhenItNamesTheColumnsOrIsToldTo) {
  const std::string text = "question,answer\nWho?,me\n";
  EXPECT_EQ(sysop::read_csv(text, {}).questions.size(), 1u);
  sysop::ImportOptions none;
  none.header = sysop::ImportOptions::Header::none;
  // With the header option set to none, even "question,answer" is taken as a question, hence two.
  EXPECT_EQ(sysop::read_csv(text, none).questions.size(), 2u);
  sysop::ImportOptions first;
  // first_row drops the first row whatever it says. Under the default options "Q,A" is not
  // recognised as column names, so it counts as a question.
  first.header = sysop::ImportOptions::Header::first_row;
  EXPECT_EQ(sysop::read_csv("Q,A\nWho?,me\n", first).questions.size(), 1u);
  EXPECT_EQ(sysop::read_csv("Q,A\nWho?,me\n", {}).questions.size(), 2u);
}

// Entries 1 to 3 are the good ones. Questions come out in code page 437, where 0x82 is the e with
// an acute accent, and a true/false answer is stored as the word TRUE.
TEST(ImportOpenTrivia, EntitiesDecodedAndEveryBadEntryRefusedWithItsNumber) {
  const sysop::Pack pack = sysop::read_opentdb(fixture("every_kind.json"), {});
  EXPECT_TRUE(pack.by_entry);
  expect_refusals(pack, {{4, "callers type answers in plain ASCII only"},
                         {5, "no \"correct_answer\" text"},
                         {6, "(U+1F600) in the question has no code page 437 form"},
                         {7, "the question is empty"},
                         {8, "the same question as entry 1"},
                         {9, "not an object"}});
  std::vector<std::pair<std::string, std::string>> good;
  for (const auto& q : pack.questions) good.emplace_back(q.question, q.answer);
  EXPECT_EQ(good, (std::vector<std::pair<std::string, std::string>>{
                      {"Who is \"The Iron Dean\"?", "MARO TSK"},
                      {"The Academy's banner is blue.", "TRUE"},
                      {"Caf\x82 & bar on deck 3?", "THE BRASS"}}));
}

// Entry 2 is the true/false one, so two of the three good questions remain. It goes into the
// notes, since leaving it out was asked for and is no refusal.
TEST(ImportOpenTrivia, TrueFalseQuestionsLeftOutOnRequest) {
  sysop::ImportOptions options;
  options.keep_boolean = false;
  const sysop::Pack pack = sysop::read_opentdb(fixture("every_kind.json"), options);
  EXPECT_EQ(pack.questions.size(), 2u);
  ASSERT_FALSE(pack.notes.empty());
  bool noted = false;
  for (const auto& n : pack.notes)
    noted |= n.where == 2 && n.why.find("left out") != std::string::npos;
  EXPECT_TRUE(noted);
}

// Faults of the file as a whole are told in pack.fatal instead of as refused entries. A nonzero
// response_code is fatal even though its "results" is a proper, empty list.
TEST(ImportOpenTrivia, WholeFileRefusals) {
  struct Case {
    const char* json;
    const char* fatal;
  };
  for (const Case& c : {Case{"{\"results\": [", "line 1: not JSON"},
                        Case{"{\"response_code\":1,\"results\":[]}", "response_code 1"},
                        Case{"{\"questions\":[]}", "no \"results\" list"},
                        Case{"{\"results\":{}}", "not a list"}}) {
    const sysop::Pack pack = sysop::read_opentdb(c.json, {});
    EXPECT_NE(pack.fatal.find(c.fatal), std::string::npos) << c.json << ": " << pack.fatal;
  }
}

// The result is UTF-8, from named, decimal and hexadecimal references alike: &#x41; is A and &#66;
// is B. What can't be decoded, such as an unknown name, a bare ampersand or &#0;, stays as written
// so that no text is lost.
TEST(DecodeHtml, CharacterReferences) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"&quot;A&quot; &amp; &#039;B&#039;", "\"A\" & 'B'"},
                        Case{"Pok&eacute;mon &#x41;&#66;", "Pok\xC3\xA9mon AB"},
                        Case{"&pi; &deg;", "\xCF\x80 \xC2\xB0"},
                        Case{"AT&T &unknown; & &#0; &", "AT&T &unknown; & &#0; &"}})
    EXPECT_EQ(sysop::decode_html(c.in), c.out) << c.in;
}

// Takes UTF-8 and gives code page 437: curly quotes and the long dash become their ASCII forms,
// and an ellipsis grows to three dots. Spaces at both ends are trimmed, and why stays empty when
// the text converts.
TEST(ToField, TypographicPunctuationBecomesWhatCallersType) {
  std::string why;
  EXPECT_EQ(sysop::to_field("\xE2\x80\x9CIt\xE2\x80\x99s\xE2\x80\x9D \xE2\x80\x94 ok\xE2\x80\xA6",
                            false, why),
            "\"It's\" - ok...");
  EXPECT_EQ(why, "");
  EXPECT_EQ(sysop::to_field("  \xC3\xA9t\xC3\xA9 \xE2\x96\x91 ", false, why), "\x82t\x82 \xB0");
  EXPECT_EQ(why, "");
}

class ImportIntoDoorDir : public ::testing::Test {
 protected:
  // Leaves the exit status in the status field and returns both output streams joined, so a test
  // can look for a text without caring which stream carried it.
  std::string run(const std::string& csv, sysop::ImportOptions options = {}) {
    dir.write("pack.csv", csv);
    const sysop::Outcome o = sysop::import_pack(dir.path(), dir.path() + "/pack.csv", options);
    status = o.status;
    return o.out + o.err;
  }
  test::TempDir dir;
  int status = -1;
};

TEST_F(ImportIntoDoorDir, NothingWrittenUnlessAllGoodOrSkipBad) {
  const std::string old = dat_line("Old question?", "OLD");
  dir.write("KORVA.DAT", old);
  const std::string csv = "New question?,new\nOld question?,again\n";
  const std::string report = run(csv);
  EXPECT_EQ(status, sysop::REFUSED);
  EXPECT_NE(report.find("pack.csv:2: refused: already in KORVA.DAT (record 1)"), std::string::npos)
      << report;
  EXPECT_EQ(dir.read("KORVA.DAT"), old);

  sysop::ImportOptions skip;
  skip.skip_bad = true;
  run(csv, skip);
  EXPECT_EQ(status, sysop::DONE_WITH_FINDINGS);
  EXPECT_EQ(dir.read("KORVA.DAT"), old + dat_line("New question?", "NEW"));
}

// The pack repeats the old question on purpose: when replacing, the old records don't count as
// duplicates, and none of them is kept.
TEST_F(ImportIntoDoorDir, ReplaceBuildsANewFile) {
  dir.write("KORVA.DAT", dat_line("Old question?", "OLD"));
  sysop::ImportOptions replace;
  replace.replace = true;
  run("Old question?,new answer\n", replace);
  EXPECT_EQ(status, sysop::DONE);
  EXPECT_EQ(dir.read("KORVA.DAT"), dat_line("Old question?", "NEW ANSWER"));
}

// With 409 records on disk the pack's first row would be record 410 and fits; its second would be
// 411 and is refused. That one refusal keeps the first row out of the file too.
TEST_F(ImportIntoDoorDir, TheFourHundredTenthQuestionIsTheLast) {
  std::string dat;
  for (int i = 1; i <= 409; ++i) dat += dat_line("Question " + std::to_string(i), "A");
  dir.write("KORVA.DAT", dat);
  const std::string report = run("Last one?,yes\nOne too many?,no\n");
  EXPECT_EQ(status, sysop::REFUSED);
  EXPECT_NE(report.find("pack.csv:2: refused: past the 410-question limit"), std::string::npos)
      << report;
  EXPECT_EQ(dir.read("KORVA.DAT"), dat);
}

// Records appended after a line of the wrong length would not start on an 80-byte boundary. The
// refusal has to name --replace as the way on and leave the damaged bytes alone.
TEST_F(ImportIntoDoorDir, ADamagedQuestionFileIsNotExtended) {
  dir.write("KORVA.DAT", "short line\r\n");
  const std::string report = run("New?,yes\n");
  EXPECT_EQ(status, sysop::REFUSED);
  EXPECT_NE(report.find("--replace"), std::string::npos) << report;
  EXPECT_EQ(dir.read("KORVA.DAT"), "short line\r\n");
}

}  // namespace
