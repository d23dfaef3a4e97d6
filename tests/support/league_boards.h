// A league set up in a test's folders: a hub and member boards (each a copy of the sample
// door directory), each with its own outbound, secure and non-secure inbound, and the
// member list and keys exchanged as a coordinator and sysops do.
#pragma once
#include <string>
#include <vector>

#include "league/league.h"

namespace test {

struct LeagueNode {
  std::string name;     // folder under the league's root: "hub", "board1"...
  std::string address;  // FTN address
  std::string root;     // whole path of its folder
  std::string dir() const { return root + "/door"; }  // the door (or hub) directory
  std::string outbound() const { return root + "/outbound"; }
  std::string inbound() const { return root + "/inbound"; }
  std::string insecure() const { return root + "/inbound-insecure"; }
  std::string bad() const { return root + "/bad"; }
};

class LeagueBoards {
 public:
  // The hub 2:5020/100 and `members` boards 2:5020/1..N named "Board N", under `root`.
  LeagueBoards(const std::string& root, int members, const std::string& league = "Test League");
  LeagueNode hub;
  std::vector<LeagueNode> boards;
  std::string hub_key;                  // the hub's public key
  std::vector<std::string> board_keys;  // each member's public key
  // What binkd's session would do, for tests without it: every file the `from` node's flow
  // files list for `to` moved into `to`'s secure inbound (or its non-secure one).
  static int carry(const LeagueNode& from, const LeagueNode& to, bool secure = true);
};

// The public key in a korvaq key line ("public key: HEX").
std::string key_in(const std::string& text);
// The lines of a file (empty when there is none).
std::vector<std::string> lines_of(const std::string& path);
std::string file_text(const std::string& path);

}  // namespace test
