/*
 * Builds a league on disk with the league module's own set-up calls, each node in its own folder.
 * The hub comes first, because a member is initialised with the hub's public key and address; the
 * member's new key then goes back to the hub. After that, carry plays the mail session by moving
 * files from one node's outbound to another's inbound.
 */
#include "support/league_boards.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace test {

namespace {

LeagueNode node(const std::string& root, const std::string& name, const std::string& address) {
  LeagueNode n{name, address, root + "/" + name};
  fs::create_directories(n.root);
  for (const std::string& d : {n.outbound(), n.inbound(), n.insecure()}) fs::create_directories(d);
  return n;
}

league::Mailer mailer_of(const LeagueNode& n) {
  return {n.outbound(), 2, n.inbound(), n.insecure()};
}

}  // namespace

// Takes up to 64 characters after the first ": " that follows "key", so "public key: AB12..."
// gives the hex alone. Without such a label the result is empty.
std::string key_in(const std::string& text) {
  const size_t at = text.find("key");
  const size_t colon = text.find(": ", at);
  return colon == std::string::npos ? "" : text.substr(colon + 2, 64);
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(file_text(path));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

LeagueBoards::LeagueBoards(const std::string& root, int members, const std::string& league) {
  hub = node(root, "hub", "2:5020/100");
  league::HubSettings h;
  h.league = league;
  h.address = *league::parse_address(hub.address);
  h.mailer = mailer_of(hub);
  const auto made = league::init_hub(hub.dir(), h);
  EXPECT_EQ(made.status, 0) << made.err;
  hub_key = key_in(made.out);
  for (int i = 1; i <= members; ++i) {
    LeagueNode b = node(root, "board" + std::to_string(i), "2:5020/" + std::to_string(i));
    fs::copy(KORVA_SOURCE_DIR "/bbs", b.dir(), fs::copy_options::recursive);
    league::MemberSettings s;
    s.league = league;
    s.address = *league::parse_address(b.address);
    s.board = "Board " + std::to_string(i);
    s.hub = h.address;
    EXPECT_TRUE(league::from_hex(hub_key, s.hub_key));
    s.mailer = mailer_of(b);
    const auto joined = league::init_member(b.dir(), s);
    EXPECT_EQ(joined.status, 0) << joined.err;
    board_keys.push_back(key_in(joined.out));
    const auto added = league::add_member(hub.dir(), b.address, board_keys.back());
    EXPECT_EQ(added.status, 0) << added.err;
    boards.push_back(b);
  }
}

// Works through the flow files of both flavours. A line starting with '^' names a file by the path
// after that sign; other lines are passed over. A failed rename is left out of the count.
int LeagueBoards::carry(const LeagueNode& from, const LeagueNode& to, bool secure) {
  int moved = 0;
  const auto address = league::parse_address(to.address);
  for (char flavour : {'f', 'h'}) {
    const fs::path flow = fs::path(from.root) / league::flow_name("outbound", 2, *address, flavour);
    for (const std::string& line : lines_of(flow.string())) {
      if (line.empty() || line[0] != '^') continue;
      const fs::path file = line.substr(1);
      std::error_code ec;
      fs::rename(file, fs::path(secure ? to.inbound() : to.insecure()) / file.filename(), ec);
      if (!ec) ++moved;
    }
    // The flow file goes once its lines are handled, so a second carry does not take them up
    // again. Removing one that was never there is no error.
    fs::remove(flow);
  }
  return moved;
}

}  // namespace test
