// The league's game files: a member's standings (to the hub) and the hub's league table (to
// every member). Text in UTF-8, one field a line ("key TAB value..."), a count line, then
// the Ed25519 signature (libsodium) of every byte before it. Reading is bounded and strict:
// a file is either whole, signed and well formed, or refused with the reason.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "league/ftn_address.h"

namespace league {

using PublicKey = std::array<unsigned char, 32>;
using SecretKey = std::array<unsigned char, 64>;  // libsodium's form: seed and public key

// Bounds on what is read: a board holds at most 410 players; the table carries the top
// TABLE_ENTRIES of the league.
inline constexpr size_t MAX_FILE_BYTES = 64 * 1024;
inline constexpr size_t MAX_PLAYERS = 410;
inline constexpr size_t TABLE_ENTRIES = 100;
inline constexpr size_t MAX_NAME_CHARS = 25;    // a player's name or a board's
inline constexpr size_t MAX_LEAGUE_CHARS = 40;  // the league's name

struct Player {
  long points = 0;
  std::string name;  // UTF-8
};

struct Standings {
  std::string league;
  unsigned season = 0;
  FtnAddress from, to;
  std::string board;
  uint64_t sequence = 0;
  std::string time;  // UTC, 2027-01-01T03:30:00Z
  std::vector<Player> players;
};

struct TableEntry {
  long points = 0;
  FtnAddress address;  // the board's
  std::string board, name;
};

struct Table {
  std::string league;
  unsigned season = 0;
  FtnAddress from;
  uint64_t sequence = 0;
  std::string time;
  long boards = 0, players = 0;  // in the whole league, not only the listed entries
  std::vector<TableEntry> entries;
};

// A new key pair.
void make_key_pair(PublicKey& pk, SecretKey& sk);
PublicKey public_of(const SecretKey& sk);
std::string hex(const unsigned char* bytes, size_t n);
template <size_t N>
std::string hex(const std::array<unsigned char, N>& a) {
  return hex(a.data(), N);
}
template <size_t N>
bool from_hex(std::string_view text, std::array<unsigned char, N>& out);

std::string write_standings(const Standings& s, const SecretKey& key);
std::string write_table(const Table& t, const SecretKey& key);

// A file split into its signed part and signature. `reason` says why it is no game file.
struct SignedFile {
  enum class Kind { standings, table } kind = Kind::standings;
  std::string_view body;  // every byte the signature covers
  std::array<unsigned char, 64> signature{};
  std::optional<FtnAddress> from;  // who the file says it is from
};
std::optional<SignedFile> split_signed(std::string_view bytes, std::string& reason);
bool signature_holds(const SignedFile& f, const PublicKey& key);

// The fields of a signed file's body (after the signature was checked).
std::optional<Standings> read_standings(std::string_view body, std::string& reason);
std::optional<Table> read_table(std::string_view body, std::string& reason);

// A name fit for a game file: UTF-8 of 1 to `max_chars` characters, no control characters.
bool fit_name(std::string_view utf8, size_t max_chars);
// The time now as the files write it.
std::string utc_now();
// The sequence number after `last`: never below the microseconds since 1970, so a side whose
// record of the last number was lost (a restore from a backup) is not taken for a replay.
uint64_t next_sequence(uint64_t last);

}  // namespace league
