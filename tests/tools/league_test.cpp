// The league of boards without a mailer: FTN addresses and flow files, the signed game
// files read strictly (every cut, every changed byte), and the hub's and members' runs on
// folders a test carries files between as binkd would, with every kind of bad file refused.
#include "league/league.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "game/game_fixture.h"
#include "league/game_file.h"
#include "league/league_config.h"
#include "league/league_intent.h"
#include "support/korvaq.h"
#include "support/league_boards.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using game_test::player_record;
using test::file_text;
using test::LeagueBoards;
using test::lines_of;

// ---- addresses and flow files ------------------------------------------------------------

TEST(FtnAddress, ReadsZoneNetNodeAndPointOnly) {
  // Zone 0 and net 0 are refused while node 0 is taken, and a domain after @ is accepted but
  // dropped from text(). A dot must be followed by a point number, and 65536 is one more than
  // sixteen bits hold. Parsed addresses go on to form file names, so path-like text such as
  // ../../etc:1/1 must not parse. Refused rows leave `as` empty because there is no address to
  // print.
  struct Case {
    const char* text;
    bool sound;
    const char* as;
  } cases[] = {{"2:5020/100", true, "2:5020/100"},
               {"2:5020/100.7", true, "2:5020/100.7"},
               {"1:1/0@fidonet", true, "1:1/0"},
               {"2:5020", false, ""},
               {"0:5020/1", false, ""},
               {"2:0/1", false, ""},
               {"2:5020/1.", false, ""},
               {"2:5020/65536", false, ""},
               {"2:5020/1/2", false, ""},
               {"2:5020/1 x", false, ""},
               {"../../etc:1/1", false, ""},
               {"", false, ""}};
  for (const Case& c : cases) {
    // The text is compared only when there is an address, so a row wrongly refused fails on the
    // check of `sound` and the empty optional is not dereferenced.
    const auto a = league::parse_address(c.text);
    EXPECT_EQ(a.has_value(), c.sound) << c.text;
    if (a) {
      EXPECT_EQ(a->text(), c.as);
    }
  }
}

// Net and node are written as four hex digits each: 5020 is 139c and 100 is 0064, so 2:5020/100
// gives 139c0064. The second argument is the home zone, whose files lie in the plain outbound
// folder; zone 3 gets the suffix .003. A point has its own file, named by eight hex digits, in a
// .pnt folder named after its node. The flavour letter becomes the first letter of the extension,
// as f does in .flo.
TEST(FtnAddress, FlowFilesLieWhereBinkdLooks) {
  // Dereferences without a check, so it may be given only addresses that parse.
  const auto a = [](const char* t) { return *league::parse_address(t); };
  EXPECT_EQ(league::flow_name("outb", 2, a("2:5020/100"), 'f'), "outb/139c0064.flo");
  EXPECT_EQ(league::flow_name("outb", 2, a("2:5020/1"), 'h'), "outb/139c0001.hlo");
  EXPECT_EQ(league::flow_name("outb", 2, a("3:712/848"), 'f'), "outb.003/02c80350.flo");
  EXPECT_EQ(league::flow_name("outb", 2, a("2:5020/100.7"), 'h'), "outb/139c0064.pnt/00000007.hlo");
  EXPECT_EQ(league::busy_name("outb", 2, a("2:5020/100")), "outb/139c0064.bsy");
}

// ---- game files --------------------------------------------------------------------------

struct Keys {
  // Each object makes a fresh pair, so two Keys in one test stand for two different signers.
  Keys() { league::make_key_pair(pk, sk); }
  league::PublicKey pk;
  league::SecretKey sk;
};

// The players cover the awkward values: points below zero, points of zero, a name with a space and
// a name with a multi-byte letter. They are deliberately not in order of points, so a reader that
// sorted them would be noticed by the checks on players[1].
league::Standings sample_standings() {
  league::Standings s;
  s.league = "Test League";
  s.season = 3;
  s.from = *league::parse_address("2:5020/1");
  s.to = *league::parse_address("2:5020/100");
  s.board = "Board Ω";
  s.sequence = 42;
  s.time = "2027-01-01T03:30:00Z";
  s.players = {{7000, "ALICE"}, {-250, "BÖB"}, {0, "CAROL SMITH"}};
  return s;
}

// Goes through the three stages a receiver needs, in order: split_signed separates body and
// signature, signature_holds checks the signature against a public key, and only then is the body
// parsed. Splitting alone proves nothing about who signed. The table half leaves the signature
// check out and looks at the kind, which tells a table from standings before a parser is chosen.
TEST(GameFile, StandingsAndTableReadBackAsWritten) {
  Keys k;
  const league::Standings s = sample_standings();
  std::string reason;
  const std::string bytes = league::write_standings(s, k.sk);
  const auto f = league::split_signed(bytes, reason);
  ASSERT_TRUE(f) << reason;
  EXPECT_TRUE(league::signature_holds(*f, k.pk));
  const auto back = league::read_standings(f->body, reason);
  ASSERT_TRUE(back) << reason;
  EXPECT_EQ(back->board, s.board);
  EXPECT_EQ(back->sequence, 42u);
  ASSERT_EQ(back->players.size(), 3u);
  EXPECT_EQ(back->players[1].points, -250);
  EXPECT_EQ(back->players[1].name, "BÖB");

  league::Table t;
  t.league = "Test League";
  t.season = 3;
  // The table travels the other way, so its sender is the address the standings were sent to, the
  // hub.
  t.from = s.to;
  t.sequence = 9;
  t.time = s.time;
  t.boards = 2;
  t.players = 5;
  t.entries = {{9000, s.from, "Board Ω", "ALICE"}};
  const std::string table = league::write_table(t, k.sk);
  const auto tf = league::split_signed(table, reason);
  ASSERT_TRUE(tf) << reason;
  EXPECT_EQ(tf->kind, league::SignedFile::Kind::table);
  const auto tb = league::read_table(tf->body, reason);
  ASSERT_TRUE(tb) << reason;
  EXPECT_EQ(tb->entries.at(0).name, "ALICE");
  EXPECT_EQ(tb->boards, 2);
}

// Whatever was cut off or changed, the file is refused before a field of it is used.
TEST(GameFile, EveryCutAndEveryChangedByteIsRefused) {
  Keys k;
  const std::string bytes = league::write_standings(sample_standings(), k.sk);
  std::string reason;
  // The loop stops one short of the full size, because the uncut file is the one that must pass. A
  // cut may be refused either by the split or by the signature; the && keeps an empty result from
  // being dereferenced.
  for (size_t n = 0; n < bytes.size(); ++n) {
    const auto f = league::split_signed(bytes.substr(0, n), reason);
    EXPECT_FALSE(f && league::signature_holds(*f, k.pk)) << "cut at " << n;
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string changed = bytes;
    // Flipping the lowest bit changes every byte whatever its value, for example a line feed 0x0a
    // into 0x0b or the digit 0 into 1. The loop also runs over the signature line itself, so a
    // signature with one wrong character must fail as well.
    changed[i] ^= 0x01;
    const auto f = league::split_signed(changed, reason);
    EXPECT_FALSE(f && league::signature_holds(*f, k.pk)) << "byte " << i;
  }
}

TEST(GameFile, RefusalsSayWhy) {
  Keys k, other;
  const std::string bytes = league::write_standings(sample_standings(), k.sk);
  // Everything up to the last signature line, searched from the end. On its own it is a file
  // complete but for its signature, and with another line appended it carries a signature of the
  // wrong length.
  const std::string body = bytes.substr(0, bytes.rfind("signature\t"));
  // The reasons tell near neighbours apart: a body with every line but the signature is unsigned,
  // while one that stops before its first player is truncated, even though that cut falls at a
  // line end. The oversized row adds a full MAX_FILE_BYTES to a file that is not empty, so it is
  // over the limit however small the sound part is.
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"empty", "", "not a league game file"},
      {"another file", "PK\x03\x04 zip", "not a league game file"},
      {"unsigned", body, "unsigned"},
      {"cut in a line", bytes.substr(0, 100), "truncated"},
      {"cut at a line end", bytes.substr(0, bytes.find("player")), "truncated"},
      {"oversized", bytes + std::string(league::MAX_FILE_BYTES, 'x'), "oversized"},
      {"short signature", body + "signature\tabcd\n", "malformed"},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_FALSE(league::split_signed(c.bytes, reason)) << c.name;
    // The expected words need only occur somewhere in the reason, so a message may say more around
    // them.
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
  }
  std::string reason;
  // The sound file splits without complaint and fails only against a different public key, which
  // shows that split_signed judges the form and signature_holds the signer.
  const auto f = league::split_signed(bytes, reason);
  ASSERT_TRUE(f) << reason;
  EXPECT_FALSE(league::signature_holds(*f, other.pk));
}

// Each change is made before signing, so the signature covers the bad value and cannot be what
// gives it away. The file has to fall to the checks on form and fields, which means that a member
// with a valid key still cannot put a control byte, a duplicate name or an extra tab into the
// league. Fields are separated by tabs, so a tab inside a name would shift the ones after it.
TEST(GameFile, FieldsOutsideTheirBoundsAreRefusedEvenWhenSigned) {
  Keys k;
  struct Case {
    const char* name;
    void (*change)(league::Standings&);
  } cases[] = {
      {"a control byte in a name",
       [](league::Standings& s) { s.players[0].name = "AL\x1b[2JICE"; }},
      {"a 26-character name",
       [](league::Standings& s) { s.players[0].name = std::string(26, 'A'); }},
      {"a name twice", [](league::Standings& s) { s.players[1].name = s.players[0].name; }},
      {"an empty board name", [](league::Standings& s) { s.board = ""; }},
      {"a tab in the board name", [](league::Standings& s) { s.board = "A\tB"; }},
      {"411 players",
       [](league::Standings& s) {
         s.players.clear();
         // The names P0 to P410 all differ and are short, so the number of players is the only
         // thing wrong here.
         for (int i = 0; i < 411; ++i) s.players.push_back({i, "P" + std::to_string(i)});
       }},
  };
  for (const Case& c : cases) {
    league::Standings s = sample_standings();
    c.change(s);
    std::string reason;
    const std::string bytes = league::write_standings(s, k.sk);
    const auto f = league::split_signed(bytes, reason);
    EXPECT_FALSE(f && league::signature_holds(*f, k.pk) && league::read_standings(f->body, reason))
        << c.name;
  }
}

// ---- the league's runs on folders ----------------------------------------------------------

// The secret key in a league directory's LEAGUE.KEY.
league::SecretKey key_of_dir(const std::string& path) {
  std::string error;
  const auto dir = league::Dir::open(path, error);
  // On failure the test is marked as failed and a default key is returned, so the caller goes on
  // without dereferencing an empty optional.
  const auto key = dir ? league::read_key(*dir, error) : std::nullopt;
  EXPECT_TRUE(key) << error;
  return key.value_or(league::SecretKey{});
}

// A signed game file's body, read back.
template <typename T, std::optional<T> (*read)(std::string_view, std::string&)>
T body_of(const std::string& bytes) {
  // The reader passed as the second template argument must be the one for T, since the kind of the
  // file is not looked at. Neither is the signature, so this is for files the test already knows
  // to be good. A failure is recorded and yields a default T.
  std::string reason;
  const auto f = league::split_signed(bytes, reason);
  EXPECT_TRUE(f) << reason;
  const auto t = f ? read(f->body, reason) : std::nullopt;
  EXPECT_TRUE(t) << reason;
  return t.value_or(T{});
}

// Fixture with a hub and two boards in one temporary folder. Nothing moves between them unless a
// test calls carry, so a test can stop between any two steps, change files, and go on. Indexes
// start at 0 while the boards' names start at 1: board(0) is Board 1 at 2:5020/1. In the tests a
// run's status is 0 when all went well, 2 when a file was refused, and 3 when the run itself could
// not be done.
class LeagueRuns : public ::testing::Test {
 protected:
  LeagueRuns() : league(dir.path(), 2) {}
  const test::LeagueNode& board(int i) const { return league.boards[size_t(i)]; }
  // Replaces the whole player file, so records from an earlier call are gone.
  void give_players(int i, const std::string& records) {
    std::ofstream(board(i).dir() + "/KRVAUSER.FIL", std::ios::binary) << records;
  }
  // Sends from every board, carries, runs the hub, carries back, receives everywhere.
  void round() {
    // All boards send before the hub runs once, so the one table it makes already holds
    // everybody's standings. Running the hub inside this loop would give the first board's players
    // a table without the second's.
    for (const auto& b : league.boards) {
      ASSERT_EQ(league::send(b.dir(), 1000).status, 0);
      LeagueBoards::carry(b, league.hub);
    }
    ASSERT_EQ(league::hub(league.hub.dir(), 1000).status, 0)
        << league::hub(league.hub.dir(), 1000).err;
    for (const auto& b : league.boards) {
      LeagueBoards::carry(league.hub, b);
      ASSERT_EQ(league::receive(b.dir(), 1000).status, 0);
    }
  }
  // Board 0's ALICE reaches 8000 and that table goes through the hub on to board `to`,
  // which has not taken it yet.
  void carry_new_table_to(int to) {
    // 8000 is a score no earlier step of these tests uses, so its appearance in a board's
    // standings proves that this very table was taken.
    give_players(0, player_record("ALICE", 1, "12/01/26", "8000", 3));
    ASSERT_EQ(league::send(board(0).dir(), 1000).status, 0);
    LeagueBoards::carry(board(0), league.hub);
    ASSERT_EQ(league::hub(league.hub.dir(), 1000).status, 0);
    LeagueBoards::carry(league.hub, board(to));
  }
  // With nothing left in the way, board `i` takes the table carry_new_table_to sent.
  void expect_new_table_taken(int i) {
    ASSERT_EQ(league::receive(board(i).dir(), 1000).status, 0);
    // Points are printed with six digits, so 8000 shows as 008000.
    EXPECT_NE(file_text(board(i).dir() + "/LEAGUE.HS").find("008000"), std::string::npos);
  }
  // A missing folder counts as empty, since a run may not have made it yet. Only the folder's own
  // entries are counted, and a subfolder or a link counts as one like any file.
  static size_t files_in(const std::string& folder) {
    if (!fs::exists(folder)) return 0;
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }
  // Must stay declared before `league`: members are built in this order, and the league is built
  // from this folder's path. They are destroyed in reverse, so the folder outlives the league in
  // it.
  test::TempDir dir;
  LeagueBoards league;
};

// Five records go in and four players come out: BRUNO has 0000 points and is left out, while the
// two ALICEs stay apart because they belong to different boards. The order is by points across
// both boards: 7000, 6000, 5000, 900.
TEST_F(LeagueRuns, EveryBoardListsTheSameTopTenOfAllBoards) {
  give_players(0, player_record("ALICE", 1, "12/01/26", "5000", 3) +
                      player_record("BRUNO", 2, "12/01/26", "0000", 0) +
                      player_record("CARLA", 3, "12/01/26", "900", 2));
  give_players(1, player_record("ALICE", 1, "12/01/26", "7000", 3) +
                      player_record("DARIO", 2, "12/01/26", "6000", 1));
  round();
  const std::string hs = file_text(board(0).dir() + "/LEAGUE.HS");
  EXPECT_EQ(hs, file_text(board(1).dir() + "/LEAGUE.HS"));
  // A player is a name at a board: the two ALICEs are two players; BRUNO never tested.
  const std::vector<std::string> l = lines_of(board(0).dir() + "/LEAGUE.HS");
  // Four heading lines and four players, so the first player is at index 4. The lines keep their
  // carriage return, because the file ends its lines with CR LF and only the line feed is split
  // off.
  ASSERT_EQ(l.size(), 8u) << hs;
  EXPECT_EQ(l[4], "     1. ALICE                     Board 2                   007000\r");
  EXPECT_EQ(l[5], "     2. DARIO                     Board 2                   006000\r");
  EXPECT_EQ(l[6], "     3. ALICE                     Board 1                   005000\r");
  EXPECT_EQ(l[7], "     4. CARLA                     Board 1                   000900\r");
  // Asked of the other board, and the count covers the whole league, not that board's own two
  // players.
  const auto json = league::bulletin(board(1).dir(), "json", false);
  EXPECT_NE(json.out.find("\"players\": 4"), std::string::npos) << json.out;
  // The door's own files are untouched by the league.
  EXPECT_EQ(file_text(board(0).dir() + "/index.hs"), "");
}

// Each bad file: moved to bad/ beside its inbound, a line in KORVA.LOG that says why, and
// the league table as it was.
TEST_F(LeagueRuns, BadFilesAreRefusedLoggedAndChangeNothing) {
  // This first round gives the hub a last taken file and sequence number for board 1. Without it
  // there would be nothing a replay could be older than and nothing to compare with afterwards.
  give_players(0, player_record("ALICE", 1, "12/01/26", "5000", 3));
  round();
  const std::string table_before = file_text(league.hub.dir() + "/league/TABLE.klt");
  // The hub keeps each member's last taken standings under its address with dots, so 2:5020/1 with
  // point 0 is 2.5020.1.0. After every refusal below this file must still have the same bytes.
  const std::string member_before = file_text(league.hub.dir() + "/league/2.5020.1.0.kls");
  // A standings file as board 1 would send it, kept aside.
  ASSERT_EQ(league::send(board(0).dir(), 1000).status, 0);
  std::string sent;
  for (const auto& e : fs::directory_iterator(board(0).dir() + "/league-out"))
    if (e.path().extension() == ".kls") sent = e.path().string();
  const std::string good = file_text(sent);
  // Once its bytes are held in `good`, the file and the flow file for the hub are removed, so
  // nothing of this send stays queued. 139c0064 is the hub's net 5020 and node 100 in hex.
  fs::remove(sent);
  fs::remove(board(0).outbound() + "/139c0064.flo");

  Keys forger;
  std::string forged_text = league::write_standings(
      [&] {
        league::Standings s;
        std::string reason;
        const auto f = league::split_signed(good, reason);
        s = *league::read_standings(f->body, reason);
        s.players = {{999999, "MALLORY"}};
        // The sequence is raised so that the file cannot be refused as a replay. Sender, league
        // and season stay right, which leaves the signature as the only thing wrong.
        s.sequence += 5;
        return s;
      }(),
      forger.sk);
  league::Standings stranger = [&] {
    std::string reason;
    return *league::read_standings(league::split_signed(good, reason)->body, reason);
  }();
  // The address belongs to no member, so the hub has no key to check against. The expected reason
  // names the missing membership and not the signature, although the forger's key signed this file
  // too.
  stranger.from = *league::parse_address("2:5020/77");
  // Signed by the board itself, but older than the standings the hub took last.
  auto older = body_of<league::Standings, league::read_standings>(member_before);
  --older.sequence;
  // Signed with the board's real key, so the signature holds and the lower sequence number is what
  // has to stop it.
  const std::string replay = league::write_standings(older, key_of_dir(board(0).dir()));
  // `secure` chooses the inbound folder. The insecure row delivers `good` itself, which is
  // properly signed and not yet taken, so the folder alone decides. The oversized row is nothing
  // but the letter K, and the reason is still its size, so the size is judged before the content.
  struct Case {
    const char* name;
    std::string bytes;
    bool secure;
    const char* reason;
  } cases[] = {
      {"forged", forged_text, true, "does not match the key of 2:5020/1"},
      {"stranger", league::write_standings(stranger, forger.sk), true,
       "from 2:5020/77, not a member of the league"},
      {"unsigned", good.substr(0, good.rfind("signature\t")), true, "unsigned"},
      {"replay", replay, true, "a replay"},
      {"insecure", good, false, "non-secure inbound"},
      {"truncated", good.substr(0, good.size() / 2), true, "truncated"},
      {"oversized", std::string(league::MAX_FILE_BYTES + 1, 'K'), true, "oversized"},
      {"malformed", "KORVA-LEAGUE\t1\tstandings\nleague\tTest League\n", true, "truncated"},
  };
  for (const Case& c : cases) {
    const std::string name = std::string("korva-") + c.name + ".kls";
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // closed and complete before the hub runs.
    std::ofstream(fs::path(c.secure ? league.hub.inbound() : league.hub.insecure()) / name,
                  std::ios::binary)
        << c.bytes;
    const auto o = league::hub(league.hub.dir(), 1000);
    EXPECT_EQ(o.status, 2) << c.name << o.out << o.err;
    EXPECT_TRUE(fs::exists(league.hub.bad() + "/" + name)) << c.name;
    EXPECT_EQ(files_in(league.hub.inbound()) + files_in(league.hub.insecure()), 0u) << c.name;
    const auto log = lines_of(league.hub.dir() + "/KORVA.LOG");
    // Reason, name and the word refused must stand in the same line. The log grows from case to
    // case, so three separate searches could be met by lines about different files.
    bool said = false;
    for (const std::string& l : log)
      said |= l.find("refused") != std::string::npos && l.find(name) != std::string::npos &&
              l.find(c.reason) != std::string::npos;
    EXPECT_TRUE(said) << c.name << ": " << file_text(league.hub.dir() + "/KORVA.LOG");
    EXPECT_EQ(file_text(league.hub.dir() + "/league/2.5020.1.0.kls"), member_before) << c.name;
  }
  // The file taken last, delivered again: removed, said as such, no refusal.
  std::ofstream(league.hub.inbound() + "/korva-again.kls", std::ios::binary) << member_before;
  const auto again = league::hub(league.hub.dir(), 1000);
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(files_in(league.hub.inbound()), 0u);
  EXPECT_FALSE(fs::exists(league.hub.bad() + "/korva-again.kls"));
  const std::string log = file_text(league.hub.dir() + "/KORVA.LOG");
  EXPECT_NE(log.find("already taken: " + league.hub.inbound() + "/korva-again.kls"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("refused " + league.hub.inbound() + "/korva-again.kls"), std::string::npos);
  EXPECT_EQ(file_text(league.hub.dir() + "/league/2.5020.1.0.kls"), member_before);
  // Each run sent a table again; what it lists stayed the same.
  LeagueBoards::carry(league.hub, board(0));
  ASSERT_EQ(league::receive(board(0).dir(), 1000).status, 0);
  const auto l = lines_of(board(0).dir() + "/LEAGUE.HS");
  // Four heading lines and ALICE alone: no player from a refused file reached the table.
  ASSERT_EQ(l.size(), 5u);
  EXPECT_NE(l[4].find("ALICE"), std::string::npos);
  EXPECT_NE(table_before, "");
}

// The member's side of the same rules. A board trusts one signer, its hub, so the forged table
// carries the hub's address but another key. After every refusal both the kept table and the
// standings drawn from it must be byte for byte what they were.
TEST_F(LeagueRuns, AMemberRefusesTablesNotFromItsHub) {
  round();
  const std::string hs = file_text(board(0).dir() + "/LEAGUE.HS");
  const std::string tbl = file_text(board(0).dir() + "/LEAGUE.TBL");
  Keys forger;
  league::Table t;
  t.league = "Test League";
  t.season = 1;
  t.from = *league::parse_address("2:5020/100");
  t.sequence = 99;
  t.time = league::utc_now();
  t.entries = {{999999, *league::parse_address("2:5020/1"), "Board 1", "MALLORY"}};
  // Signed by the hub, but older than the table taken last.
  auto older = body_of<league::Table, league::read_table>(tbl);
  // Needs the hub's real key when it is signed again below, so that only the sequence number is
  // wrong.
  --older.sequence;
  // The insecure row delivers the very table the board has already taken. It is refused for its
  // folder and not reported as already taken, so the folder is judged before the sequence number.
  // The truncated row loses only the last ten bytes, which lie in the signature at the end.
  struct Case {
    const char* name;
    std::string bytes;
    bool secure;
    const char* reason;
  } cases[] = {
      {"forged", league::write_table(t, forger.sk), true, "does not match the hub's key"},
      {"replay", league::write_table(older, key_of_dir(league.hub.dir())), true, "a replay"},
      {"insecure", tbl, false, "non-secure inbound"},
      {"truncated", tbl.substr(0, tbl.size() - 10), true, "truncated"},
  };
  for (const Case& c : cases) {
    const std::string name = std::string("korva-") + c.name + ".klt";
    std::ofstream(fs::path(c.secure ? board(0).inbound() : board(0).insecure()) / name,
                  std::ios::binary)
        << c.bytes;
    EXPECT_EQ(league::receive(board(0).dir(), 1000).status, 2) << c.name;
    EXPECT_TRUE(fs::exists(board(0).bad() + "/" + name)) << c.name;
    EXPECT_NE(file_text(board(0).dir() + "/KORVA.LOG").find(c.reason), std::string::npos) << c.name;
    EXPECT_EQ(file_text(board(0).dir() + "/LEAGUE.HS"), hs) << c.name;
    EXPECT_EQ(file_text(board(0).dir() + "/LEAGUE.TBL"), tbl) << c.name;
  }
  // The table taken last, delivered again: removed with a line that says so, no refusal.
  std::ofstream(board(0).inbound() + "/korva-again.klt", std::ios::binary) << tbl;
  EXPECT_EQ(league::receive(board(0).dir(), 1000).status, 0);
  EXPECT_EQ(files_in(board(0).inbound()), 0u);
  EXPECT_FALSE(fs::exists(board(0).bad() + "/korva-again.klt"));
  const std::string log = file_text(board(0).dir() + "/KORVA.LOG");
  EXPECT_NE(log.find("already taken: " + board(0).inbound() + "/korva-again.klt"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("refused " + board(0).inbound() + "/korva-again.klt"), std::string::npos);
  EXPECT_EQ(file_text(board(0).dir() + "/LEAGUE.TBL"), tbl);
  EXPECT_EQ(file_text(board(0).dir() + "/LEAGUE.HS"), hs);
}

// The order matters: the old file must reach the hub before new_season and be read after it. The
// hub then refuses it for its season although its key and sequence number are good.
TEST_F(LeagueRuns, ANewSeasonRefusesTheOldAndStartsEmpty) {
  give_players(0, player_record("ALICE", 1, "12/01/26", "5000", 3));
  round();
  ASSERT_EQ(lines_of(board(1).dir() + "/LEAGUE.HS").size(), 5u);
  // A standings file of season 1 still on its way when season 2 begins.
  ASSERT_EQ(league::send(board(0).dir(), 1000).status, 0);
  LeagueBoards::carry(board(0), league.hub);
  ASSERT_EQ(league::new_season(league.hub.dir()).status, 0);
  EXPECT_EQ(league::hub(league.hub.dir(), 1000).status, 2);
  EXPECT_NE(file_text(league.hub.dir() + "/KORVA.LOG").find("season 1, the league's season is 2"),
            std::string::npos);
  // The refusal did not keep the new season's table from going out. Each board now lists four
  // heading lines and one line saying there are no games.
  for (const auto& b : league.boards) {
    LeagueBoards::carry(league.hub, b);
    ASSERT_EQ(league::receive(b.dir(), 1000).status, 0);
    const auto l = lines_of(b.dir() + "/LEAGUE.HS");
    ASSERT_EQ(l.size(), 5u);
    EXPECT_NE(l[2].find("SEASON 2"), std::string::npos);
    EXPECT_NE(l[4].find("No league games"), std::string::npos);
  }
  // The boards' next standings are of season 2, and taken; the board's own season is not
  // touched.
  round();
  EXPECT_NE(lines_of(board(1).dir() + "/LEAGUE.HS").at(4).find("ALICE"), std::string::npos);
  // The points of the first record are the four characters at offset 40. A new league season must
  // leave the board's own score there.
  EXPECT_EQ(file_text(board(0).dir() + "/KRVAUSER.FIL").substr(40, 4), "5000");
}

// Making a new key changes only the board's side, so the hub still checks against the old one and
// refuses. Calling add_member for an address already listed puts the new key in place. The board
// then sends again, because its first file was signed correctly but has already been refused.
TEST_F(LeagueRuns, AChangedKeyIsRefusedUntilTheCoordinatorHasIt) {
  round();
  const auto made = league::new_key(board(0).dir());
  ASSERT_EQ(made.status, 0);
  ASSERT_EQ(league::send(board(0).dir(), 1000).status, 0);
  LeagueBoards::carry(board(0), league.hub);
  EXPECT_EQ(league::hub(league.hub.dir(), 1000).status, 2);
  ASSERT_EQ(league::add_member(league.hub.dir(), board(0).address, test::key_in(made.out)).status,
            0);
  ASSERT_EQ(league::send(board(0).dir(), 1000).status, 0);
  LeagueBoards::carry(board(0), league.hub);
  EXPECT_EQ(league::hub(league.hub.dir(), 1000).status, 0);
}

// No round is run here, so the outbound folder starts empty. That makes the last check meaningful:
// a send refused over the key's mode must stop before it queues a file.
TEST_F(LeagueRuns, TheSecretKeyIsTheOwnersAlone) {
  struct stat st {};
  ASSERT_EQ(stat((board(0).dir() + "/LEAGUE.KEY").c_str(), &st), 0);
  // The mask leaves only the permission bits, as st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The secret is the 128 characters from offset 19 of the key file. Neither the output of
  // show_key nor the log may contain its beginning.
  const std::string secret = file_text(board(0).dir() + "/LEAGUE.KEY").substr(19, 128);
  const auto shown = league::show_key(board(0).dir());
  EXPECT_EQ(shown.out.find(secret.substr(0, 64)), std::string::npos);
  EXPECT_EQ(file_text(board(0).dir() + "/KORVA.LOG").find(secret.substr(0, 32)), std::string::npos);
  // Readable by others: refused, nothing signed with it.
  chmod((board(0).dir() + "/LEAGUE.KEY").c_str(), 0644);
  const auto o = league::send(board(0).dir(), 1000);
  EXPECT_EQ(o.status, 3);
  EXPECT_NE(o.err.find("chmod 600"), std::string::npos);
  EXPECT_EQ(files_in(board(0).outbound()), 0u);
}

TEST_F(LeagueRuns, LinksInTheInboundAreRefusedNotFollowed) {
  round();
  const std::string secret = board(0).dir() + "/LEAGUE.KEY";
  fs::create_symlink(secret, league.hub.inbound() + "/korva-link.kls");
  EXPECT_EQ(league::hub(league.hub.dir(), 1000).status, 2);
  // The entry in bad/ is still a link, so the link itself was moved and its target, the secret
  // key, was neither read nor copied.
  EXPECT_TRUE(fs::is_symlink(league.hub.bad() + "/korva-link.kls"));
  EXPECT_NE(file_text(league.hub.dir() + "/KORVA.LOG").find("not a regular file"),
            std::string::npos);
  // A link planted where the league writes its standings is refused, never written through,
  // and the change it belongs to is not begun: the table stays the last one taken.
  carry_new_table_to(0);
  // Read after the new table was delivered but before receive, so this is still the old table.
  const std::string tbl = file_text(board(0).dir() + "/LEAGUE.TBL");
  fs::remove(board(0).dir() + "/LEAGUE.HS");
  fs::create_symlink(board(0).dir() + "/KORVA.CFG", board(0).dir() + "/LEAGUE.HS");
  const std::string cfg = file_text(board(0).dir() + "/KORVA.CFG");
  // Status 3, not 2: the table is sound and the obstacle is on the board's own disk. The table
  // therefore stays in the inbound, and no LEAGUE.JNL remains that a later run would finish.
  const auto o = league::receive(board(0).dir(), 1000);
  EXPECT_EQ(o.status, 3);
  EXPECT_NE(o.err.find("LEAGUE.HS is a symbolic link"), std::string::npos) << o.err;
  EXPECT_TRUE(fs::is_symlink(board(0).dir() + "/LEAGUE.HS"));
  EXPECT_EQ(file_text(board(0).dir() + "/KORVA.CFG"), cfg);
  EXPECT_EQ(file_text(board(0).dir() + "/LEAGUE.TBL"), tbl);
  EXPECT_FALSE(fs::exists(board(0).dir() + "/LEAGUE.JNL"));
  EXPECT_EQ(files_in(board(0).inbound()), 1u);
  // Once the sysop removes the link the table is taken.
  fs::remove(board(0).dir() + "/LEAGUE.HS");
  expect_new_table_taken(0);
}

// A board restored from a backup without its last sequence number sends on, not replays.
TEST_F(LeagueRuns, ALostSequenceNumberIsNoReplay) {
  round();
  // The hub refuses a number lower than the last one it took, so a board that simply began
  // counting from the start would be turned away as a replay.
  fs::remove(board(0).dir() + "/LEAGUE.SEQ");
  ASSERT_EQ(league::send(board(0).dir(), 1000).status, 0);
  LeagueBoards::carry(board(0), league.hub);
  const auto o = league::hub(league.hub.dir(), 1000);
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(file_text(league.hub.dir() + "/KORVA.LOG").find("refused"), std::string::npos);
}

// The league's command lines as a sysop and a coordinator type them.
TEST(LeagueCommandLine, InitHubMemberAndKeyAsTheGuideHasThem) {
  // Names such as hub and LEAGUE.CFG are relative, so the temporary folder has to be the working
  // directory. The board's commands give no --dir and work there, while the hub's name their own
  // folder.
  test::TempDir dir;
  for (const char* d : {"hub", "board", "ftn/out", "ftn/in", "ftn/insecure"})
    fs::create_directories(dir.path() + "/" + d);
  dir.copy_sample_bbs();
  // The mail folders are given as full paths, because init refuses a relative one.
  const std::string ftn = " --outbound=" + dir.path() + "/ftn/out --inbound=" + dir.path() +
                          "/ftn/in --insecure-inbound=" + dir.path() + "/ftn/insecure";
  std::string out;
  ASSERT_EQ(test::korvaq("league init-hub --dir=hub --league='Zenthoria Cup' "
                         "--address=2:5020/100" +
                             ftn,
                         &out),
            0)
      << out;
  // The hub has to be set up first, since the board's init needs the public key this command
  // prints. The key is 64 characters long.
  const std::string hub_key = test::key_in(out);
  ASSERT_EQ(hub_key.size(), 64u) << out;
  ASSERT_EQ(test::korvaq("league init --league='Zenthoria Cup' --address=2:5020/1 "
                         "--board='The Rusty Modem' --hub=2:5020/100 --hub-key=" +
                             hub_key + ftn,
                         &out),
            0)
      << out;
  // Reads from the words "public key" onwards, so an earlier key in the output is not picked up.
  // If the words are missing, substr throws and the test fails.
  const std::string board_key = test::key_in(out.substr(out.find("public key")));
  EXPECT_NE(file_text("LEAGUE.CFG").find("board The Rusty Modem\n"), std::string::npos);
  EXPECT_NE(file_text("LEAGUE.HS").find("Zenthoria Cup"), std::string::npos);
  ASSERT_EQ(test::korvaq("league key", &out), 0);
  EXPECT_EQ(test::key_in(out), board_key);
  ASSERT_EQ(test::korvaq("league member --dir=hub 2:5020/1 " + board_key, &out), 0) << out;
  EXPECT_NE(file_text("hub/LEAGUE.HUB").find("member 2:5020/1 " + board_key), std::string::npos);
  // A second init changes nothing.
  const std::string cfg = file_text("LEAGUE.CFG");
  // The arguments are well formed, so the refusal comes from the existing setup and gives status
  // 1, not the 64 of a faulty command line.
  EXPECT_EQ(test::korvaq("league init --league=X --address=2:5020/1 --board=X --hub=2:5020/100 "
                         "--hub-key=" +
                             hub_key + ftn,
                         &out),
            1)
      << out;
  EXPECT_EQ(file_text("LEAGUE.CFG"), cfg);
  ASSERT_EQ(test::korvaq("league run", &out), 0) << out;
  ASSERT_EQ(test::korvaq("bulletin --league --format=html", &out), 0) << out;
  EXPECT_NE(out.find("<caption>Zenthoria Cup"), std::string::npos) << out;
}

TEST(LeagueCommandLine, CommandLinesThatCannotBeRunChangeNothing) {
  test::TempDir dir;
  dir.copy_sample_bbs();
  // Right in length, so rows that use it fail for another reason.
  const std::string key(64, 'a');
  const std::string ftn = " --outbound=/o --inbound=/i --insecure-inbound=/n";
  // The init rows each break one thing: an address without a node, a key too short, the same
  // folder for both inbounds, a relative outbound, an empty league name. The rest lack an
  // argument, have one too many, or give an option a value or a command it does not go with.
  // Status 64 is the customary code for wrong usage, and it must come before anything is written.
  for (const std::string& args : std::vector<std::string>{
           std::string("league"),
           "league bogus",
           "league send extra",
           "league init --league=L --address=2:5020 --board=B --hub=2:5020/100 --hub-key=" + key +
               ftn,
           "league init --league=L --address=2:5020/1 --board=B --hub=2:5020/100 --hub-key=12" +
               ftn,
           "league init --league=L --address=2:5020/1 --board=B --hub=2:5020/100 --hub-key=" + key +
               " --outbound=/o --inbound=/i --insecure-inbound=/i",
           "league init --league=L --address=2:5020/1 --board=B --hub=2:5020/100 --hub-key=" + key +
               " --outbound=o --inbound=/i --insecure-inbound=/n",
           "league init --league= --address=2:5020/1 --board=B --hub=2:5020/100 --hub-key=" + key +
               ftn,
           "league member 2:5020/1",
           "league send --wait=-3",
           "league send --format=json",
       }) {
    std::string out;
    EXPECT_EQ(test::korvaq(args, &out), 64) << args << "\n" << out;
    EXPECT_FALSE(dir.exists("LEAGUE.CFG")) << args;
    EXPECT_FALSE(dir.exists("LEAGUE.KEY")) << args;
  }
  // Not in a league: the league's commands say so and write nothing.
  std::string out;
  EXPECT_EQ(test::korvaq("league send", &out), 3) << out;
  EXPECT_NE(out.find("no LEAGUE.CFG"), std::string::npos) << out;
  // Not even the lock file or the log may appear, so the check for LEAGUE.CFG has to come before
  // either is opened.
  for (const char* name : {"LEAGUE.SEQ", "LEAGUE.LCK", "LEAGUE.HS", "KORVA.LOG"})
    EXPECT_FALSE(dir.exists(name)) << name;
  EXPECT_FALSE(fs::exists(dir.path() + "/league-out"));
}

// A league table that cannot be written leaves the last good one, and the new table waits
// in the inbound for the next run.
TEST_F(LeagueRuns, ATableThatCannotBeWrittenLeavesTheLastGoodOne) {
  give_players(0, player_record("ALICE", 1, "12/01/26", "5000", 3));
  round();
  const std::string tbl = file_text(board(1).dir() + "/LEAGUE.TBL");
  const std::string hs = file_text(board(1).dir() + "/LEAGUE.HS");
  carry_new_table_to(1);
  // The intent file the change is written to first is in the way.
  fs::create_directory(board(1).dir() + "/LEAGUE.JNL");
  EXPECT_EQ(league::receive(board(1).dir(), 1000).status, 3);
  EXPECT_EQ(file_text(board(1).dir() + "/LEAGUE.TBL"), tbl);
  EXPECT_EQ(file_text(board(1).dir() + "/LEAGUE.HS"), hs);
  EXPECT_EQ(files_in(board(1).inbound()), 1u);
  fs::remove(board(1).dir() + "/LEAGUE.JNL");
  expect_new_table_taken(1);
}

// korvaq check-all on a board in a league checks the league's files too, and finishes what
// a stopped league command left, as every league command does first.
TEST_F(LeagueRuns, CheckAllChecksTheLeagueFiles) {
  give_players(0, player_record("ALICE", 1, "12/01/26", "5000", 3));
  round();
  const std::string dir = board(0).dir();
  std::string out;
  // The status of a sound board is kept as the yardstick, because the rest of the board's files
  // may have findings of their own. The league's files must not be mentioned at all at this point.
  const int sound = test::korvaq("check-all --dir=" + dir, &out);
  ASSERT_LE(sound, 2) << out;
  ASSERT_EQ(out.find("LEAGUE."), std::string::npos) << out;
  const std::string key = dir + "/LEAGUE.KEY";
  struct Case {
    // These are std::function and not plain function pointers because the lambdas capture the
    // paths. Each undo has to restore the files completely, since the cases share one board.
    // Handing the key to user 4321 takes root's rights. The undo for the altered standings is a
    // receive with no new table waiting, which draws LEAGUE.HS again from LEAGUE.TBL.
    const char* name;
    std::function<void()> make, undo;
    const char* said;
  } cases[] = {
      {"a key others may read", [&] { chmod(key.c_str(), 0640); },
       [&] { chmod(key.c_str(), 0600); }, "LEAGUE.KEY: error: mode 640: others may read"},
      {"a key of another user", [&] { ASSERT_EQ(chown(key.c_str(), 4321, 4321), 0); },
       [&] { ASSERT_EQ(chown(key.c_str(), getuid(), getgid()), 0); },
       "LEAGUE.KEY: error: owned by user 4321"},
      {"no key", [&] { fs::rename(key, key + ".aside"); }, [&] { fs::rename(key + ".aside", key); },
       "LEAGUE.KEY: error: missing"},
      {"standings not the table's",
       [&] { std::ofstream(dir + "/LEAGUE.HS", std::ios::app) << "MALLORY 999999\r\n"; },
       [&] { ASSERT_EQ(league::receive(dir, 1000).status, 0); },
       "LEAGUE.HS: error: not what LEAGUE.TBL holds"},
      {"a table not signed by the hub",
       [&] {
         fs::copy_file(dir + "/LEAGUE.TBL", dir + "/LEAGUE.TBL.aside");
         // One byte after the signed content is enough to make the table invalid.
         std::ofstream(dir + "/LEAGUE.TBL", std::ios::app) << "x";
       },
       [&] {
         fs::remove(dir + "/LEAGUE.TBL");
         fs::rename(dir + "/LEAGUE.TBL.aside", dir + "/LEAGUE.TBL");
       },
       "LEAGUE.TBL: error: not a table signed with the hub's key"},
      {"settings that cannot be read",
       [&] {
         fs::copy_file(dir + "/LEAGUE.CFG", dir + "/LEAGUE.CFG.aside");
         // The word nowhere is no zone:net/node address, so the settings as a whole cannot be
         // read.
         std::ofstream(dir + "/LEAGUE.CFG", std::ios::app) << "hub nowhere\n";
       },
       [&] {
         fs::remove(dir + "/LEAGUE.CFG");
         fs::rename(dir + "/LEAGUE.CFG.aside", dir + "/LEAGUE.CFG");
       },
       "LEAGUE.CFG: error: "},
  };
  for (const Case& c : cases) {
    c.make();
    EXPECT_EQ(test::korvaq("check-all --dir=" + dir, &out), 1) << c.name << "\n" << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << c.name << "\n" << out;
    c.undo();
    // Back to the first status, which shows that the undo worked and that nothing of this case is
    // carried into the next.
    EXPECT_EQ(test::korvaq("check-all --dir=" + dir, &out), sound) << c.name << "\n" << out;
  }
  // What a stopped league command left: its temporary file removed, its change finished.
  std::ofstream(dir + "/LEAGUE.HS.korvaq-abcd1234") << "half";
  // An intent is the list of steps of one change, written out before the first is made. Placing
  // one here by hand gives the state after a kill between the two: LEAGUE.SEQ does not yet hold
  // the new number, and the next command has to put it there.
  league::Intent change;
  change.replace(league::Place::league, "LEAGUE.SEQ", "sequence 4000000000\n");
  std::ofstream(dir + "/LEAGUE.JNL", std::ios::binary) << league::encode_intent(change);
  // Cleaning up is reported but does not count as a fault, so the status is that of a sound board.
  EXPECT_EQ(test::korvaq("check-all --dir=" + dir, &out), sound) << out;
  EXPECT_NE(out.find("LEAGUE.HS.korvaq-abcd1234: removed"), std::string::npos) << out;
  EXPECT_NE(out.find("LEAGUE.JNL: finished the change a stopped league command left"),
            std::string::npos)
      << out;
  EXPECT_FALSE(fs::exists(dir + "/LEAGUE.HS.korvaq-abcd1234"));
  EXPECT_FALSE(fs::exists(dir + "/LEAGUE.JNL"));
  EXPECT_EQ(file_text(dir + "/LEAGUE.SEQ"), "sequence 4000000000\n");
}

// The league's intent file reads back as written, and any cut or changed byte leaves
// nothing to make (a kill while it was written never began the change).
TEST(LeagueIntent, ReadsBackWholeOrNotAtAll) {
  league::Intent change;
  change.replace(league::Place::league, "LEAGUE.KEY", "secret\n", 0600);
  change.remove(league::Place::inbound, "korva-table-s1-n2.klt");
  // The last argument is the index of an earlier step whose bytes are to be copied, here step 0,
  // the replace of LEAGUE.KEY.
  change.copy(league::Place::league, "league-out/2.5020.1.0/t.klt", 0);
  change.add_line(league::Place::mail, "outbound/139c0064.hlo", "^/x/t.klt\n");
  const std::string bytes = league::encode_intent(change);
  const auto back = league::decode_intent(bytes);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->steps.size(), 4u);
  // All five fields are compared, so the mode 0600 given to the first step must survive as well;
  // losing it would change who may read the file.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(back->steps[i].kind, change.steps[i].kind) << i;
    EXPECT_EQ(back->steps[i].place, change.steps[i].place) << i;
    EXPECT_EQ(back->steps[i].path, change.steps[i].path) << i;
    EXPECT_EQ(back->steps[i].bytes, change.steps[i].bytes) << i;
    EXPECT_EQ(back->steps[i].mode, change.steps[i].mode) << i;
  }
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(league::decode_intent(bytes.substr(0, cut))) << cut;
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string changed = bytes;
    // Flipping 0x20 turns a letter into its other case, such as a into A, so no part of the file
    // may be read without regard to case.
    changed[at] ^= 0x20;
    EXPECT_FALSE(league::decode_intent(changed)) << at;
  }
  // A copy only of a file the change wrote before it.
  league::Intent ahead;
  // The copy is step 0 and points at step 1, which has not been made when the copy's turn comes.
  // The bytes are encoded correctly and complete, so it is the order of the steps that decoding
  // refuses.
  ahead.copy(league::Place::league, "a", 1);
  ahead.replace(league::Place::league, "b", "b");
  EXPECT_FALSE(league::decode_intent(league::encode_intent(ahead)));
}

}  // namespace
