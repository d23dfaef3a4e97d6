// What a call puts in the door log when the program keeps one: the sign-in and the end of
// a test, with the points it earned and the total, in lines naming the caller.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "game/file_layouts.h"
#include "game_call.h"
#include "host/door_log.h"

namespace {

using game_test::GameCall;

class LoggedCall : public ::testing::Test {
 protected:
  LoggedCall() {
    log.identity = [](std::string& node, std::string& caller) {
      node = "2";
      caller = "JOHN SMITH";
    };
    host::set_door_log(&log);
  }
  ~LoggedCall() override { host::set_door_log(nullptr); }
  bool logged(const std::string& what) const {
    return call.s.dir.read("KORVA.LOG").find("node 2 caller \"JOHN SMITH\": " + what + "\n") !=
           std::string::npos;
  }
  GameCall call;  // first: its directory is the log's
  host::DoorLog log{"KORVA.LOG", "korva"};
};

TEST_F(LoggedCall, TheSignInAndTheTestsPointsAreLogged) {
  call.sign_on().command("K").enter();
  for (const char* g : {"ALPHA", "X", "BRAVO", "X", "Y", "Z"}) call.guess(g);
  call.enter().command("Q");
  EXPECT_EQ(call.run(), 0);
  EXPECT_TRUE(logged("sign-in: new player, record 1")) << call.s.dir.read("KORVA.LOG");
  EXPECT_TRUE(logged("test: 5000 points earned, total 5000")) << call.s.dir.read("KORVA.LOG");
}

// The Special Education class is a test too: its end is logged with what it earned.
TEST_F(LoggedCall, TheSpecialEducationTestsPointsAreLogged) {
  call.sign_on().choose_special_ed("Y").command("K").enter();
  call.buy("1", "A").guess("ALPHA").buy("1", "B").guess("BRAVO").buy("1", "C").guess("CHARLIE");
  call.enter().command("Q");
  EXPECT_EQ(call.run(), 0);
  EXPECT_TRUE(logged("test: 8400 points earned, total 8400")) << call.s.dir.read("KORVA.LOG");
}

// A season reset while the caller tests: the log says what the test earned and the total
// the record holds afterwards.
TEST_F(LoggedCall, ATestsPointsAreWhatItEarnedOnTheRecordAsItStands) {
  call.s.dir.write("KRVAUSER.FIL", game_test::player_record("JOHN SMITH", 1, "01/01/91", "4000"));
  call.sign_on().command("K").enter();
  call.s.keyboard.when_do("Enter your guess", [&] {
    call.s.dir.write("KRVAUSER.FIL", game_test::player_record("JOHN SMITH", 1, "01/01/91"));
  });
  call.s.keyboard.type("ALPHA\r");
  for (const char* g : {"X", "BRAVO", "X", "Y", "Z"}) call.guess(g);
  call.enter().command("Q");
  EXPECT_EQ(call.run(), 0);
  EXPECT_TRUE(logged("test: 5000 points earned, total 5000")) << call.s.dir.read("KORVA.LOG");
}

// The record no longer the caller's when the test ends: the log says the test was not
// saved and why, and no total that is stored nowhere.
struct RecordTakenMidTest {
  const char* holder;
  const char* said;
};
class LoggedCallRecordTaken : public LoggedCall,
                              public ::testing::WithParamInterface<RecordTakenMidTest> {};

TEST_P(LoggedCallRecordTaken, TheTestIsLoggedAsNotSavedWithWhy) {
  call.s.dir.write("KRVAUSER.FIL", game_test::player_record("JOHN SMITH", 1, "01/01/91", "4000"));
  call.sign_on().command("K").enter();
  call.s.keyboard.when_do("Enter your guess", [&] {
    call.s.dir.write("KRVAUSER.FIL", game_test::player_record(GetParam().holder, 1, "01/01/91"));
  });
  call.s.keyboard.type("ALPHA\r");
  for (const char* g : {"X", "BRAVO", "X", "Y", "Z"}) call.guess(g);
  call.enter().command("Q");
  EXPECT_EQ(call.run(), 0);
  EXPECT_TRUE(logged(std::string("test: 5000 points earned, ") + GetParam().said))
      << call.s.dir.read("KORVA.LOG");
  EXPECT_EQ(call.s.dir.read("KORVA.LOG").find("total 9000"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, LoggedCallRecordTaken,
    ::testing::Values(RecordTakenMidTest{"MARY JONES",
                                         "not saved: record 1 no longer holds JOHN SMITH"},
                      RecordTakenMidTest{layouts::REMOVED_NAME,
                                         "not saved: JOHN SMITH was removed by the sysop"}));

TEST_F(LoggedCall, AReturningPlayerAndAGuestAreLoggedAsSuch) {
  call.s.dir.write("KRVAUSER.FIL", game_test::player_record("JOHN SMITH", 1, "01/01/91", "4000"));
  call.sign_on().command("Q");
  EXPECT_EQ(call.run(), 0);
  EXPECT_TRUE(logged("sign-in: returning player, record 1, 4000 points"))
      << call.s.dir.read("KORVA.LOG");

  call.s.dir.write("KRVAUSER.FIL", "damaged");
  call.sign_on().command("Q");
  EXPECT_EQ(call.run(), 0);
  EXPECT_TRUE(logged("sign-in: guest: the file ends in a partial record at byte 0"))
      << call.s.dir.read("KORVA.LOG");
  EXPECT_TRUE(logged("warning: JOHN SMITH plays as a guest: nothing is saved"))
      << call.s.dir.read("KORVA.LOG");
}

// A file the door cannot open, which the caller is told of, is logged for the sysop.
TEST_F(LoggedCall, FilesTheCallerIsToldAreMissingAreLogged) {
  for (const char* name : {"KRVAUSER.FIL", "KORVA.OPG", "KORVA.CFG", "KORVA.DAT"})
    std::remove((call.s.dir.path() + "/" + name).c_str());
  call.sign_on().command("K").enter().command("Q");
  EXPECT_EQ(call.run(), 0);
  const std::string log = call.s.dir.read("KORVA.LOG");
  for (const char* said :
       {"warning: KRVAUSER.FIL cannot be opened for reading: the caller saw \"ERROR opening",
        "warning: cannot open KORVA.OPG: the caller was shown that",
        "error: KORVA.CFG cannot be opened: the caller saw \"ERROR!!  Config File NOT Found\"",
        "error: KORVA.DAT cannot be opened or holds no question"})
    EXPECT_NE(log.find(std::string("caller \"JOHN SMITH\": ") + said), std::string::npos)
        << said << "\n"
        << log;
}

}  // namespace
