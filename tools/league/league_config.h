// The league's settings files. A member board's LEAGUE.CFG in its door directory; the
// coordinator's LEAGUE.HUB in the hub's directory (the league, its season and its members
// with their public keys). Both are "name value" lines, '#' a comment; the signing key is
// in LEAGUE.KEY beside them, readable by its owner only.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "league/ftn_address.h"
#include "league/game_file.h"
#include "league/league_files.h"

namespace league {

inline constexpr const char* MEMBER_FILE = "LEAGUE.CFG";
inline constexpr const char* HUB_FILE = "LEAGUE.HUB";
inline constexpr const char* KEY_FILE = "LEAGUE.KEY";
inline constexpr const char* LOCK_FILE = "LEAGUE.LCK";
inline constexpr size_t MAX_SETTINGS_BYTES = 1024 * 1024;

// Where binkd keeps this system's mail: the BSO outbound of the default zone, and the
// inbounds for sessions with a password (secure) and without.
struct Mailer {
  std::string outbound;
  unsigned zone = 0;  // the outbound's default zone (binkd's "domain" line)
  std::string inbound, insecure_inbound;
};

struct MemberSettings {
  std::string league;
  unsigned season = 1;  // the season the board joined in
  FtnAddress address;
  std::string board;
  FtnAddress hub;
  PublicKey hub_key{};
  Mailer mailer;
};

struct Member {
  FtnAddress address;
  PublicKey key{};
};

struct HubSettings {
  std::string league;
  unsigned season = 1;
  FtnAddress address;
  Mailer mailer;
  std::vector<Member> members;
  const Member* member(const FtnAddress& a) const;
};

std::string member_text(const MemberSettings& s);
std::string hub_text(const HubSettings& s);
// Settings read from `dir`; nullopt with `error` (naming the file and line) when they are not
// there or not sound.
std::optional<MemberSettings> read_member(const Dir& dir, std::string& error);
std::optional<HubSettings> read_hub(const Dir& dir, std::string& error);

// The secret key as LEAGUE.KEY holds it, and read back (refused when others may read it).
std::string key_text(const SecretKey& sk);
std::optional<SecretKey> read_key(const Dir& dir, std::string& error);

}  // namespace league
