/*
 * Writes, signs, splits and parses the tab-separated text files a league exchanges. Writing builds
 * the lines with add_line and ends in signed_text. Reading goes in three steps: split_signed cuts
 * raw bytes into body, signature and claimed sender, signature_holds checks the body against a key
 * the caller picks, and read_standings or read_table parses the body through lines_of and a Reader
 * that walks the rows in a fixed order. Rows and SignedFile.body are views, so the caller's bytes
 * must outlive them. The writers and readers spell out the same line order separately and must
 * change together.
 */
#include "league/game_file.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>

#include "sysop/door_text.h"

namespace league {

namespace {

// Ends in a tab so that the kind follows directly; both writers emit the same two fields through
// add_line, so a change here needs one there.
constexpr std::string_view MAGIC = "KORVA-LEAGUE\t1\t";

void init_sodium() {
  // sodium_init gives 0 the first time, 1 when already done and -1 on failure; the static runs it
  // once, and the functions here that call libsodium come through here first.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();  // no randomness: no key can be made safely
}

// Empty fields are kept, and even an empty line gives one field, so row[0] can be read unchecked.
std::vector<std::string_view> split(std::string_view line, char sep) {
  std::vector<std::string_view> out;
  size_t at = 0;
  for (;;) {
    const size_t next = line.find(sep, at);
    out.push_back(line.substr(at, next == std::string_view::npos ? line.npos : next - at));
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  return out;
}

bool parse_unsigned(std::string_view s, uint64_t max, uint64_t& out) {
  // Nineteen digits fit in 64 bits whatever they are, so the loop cannot overflow before the test
  // against max. Leading zeros are refused, leaving one spelling for each number: 0 and 7 pass, 07
  // does not.
  if (s.empty() || s.size() > 19 || (s.size() > 1 && s[0] == '0')) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > max) return false;
  out = v;
  return true;
}

// A total as the door keeps it: decimal, perhaps negative, at most nine digits.
bool parse_points(std::string_view s, long& out) {
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  uint64_t v = 0;
  // A lone minus leaves an empty string, which parse_unsigned refuses; nine digits fit even a
  // 32-bit long with either sign.
  if (!parse_unsigned(s, 999999999, v)) return false;
  out = negative ? -long(v) : long(v);
  return true;
}

bool fit_time(std::string_view t) {
  if (t.size() != 20) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    const char want = "0000-00-00T00:00:00Z"[i];
    if (want == '0' ? (c < '0' || c > '9') : c != want) return false;
  }
  return true;
}

// The body's lines as (key, fields), in order; false for a line that is not "key TAB ...".
struct Lines {
  std::vector<std::vector<std::string_view>> rows;
  std::string error;
};

// The body must end in a line feed, as split_signed's does: the loop moves on to one past the line
// feed that find returns. The rows point into body.
Lines lines_of(std::string_view body) {
  Lines out;
  size_t at = 0;
  size_t number = 0;
  while (at < body.size()) {
    const size_t lf = body.find('\n', at);
    const std::string_view line = body.substr(at, lf - at);
    ++number;
    // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and taken for controls. A
    // carriage return is refused here too.
    for (unsigned char c : line)
      if (c < 0x20 && c != '\t') {
        out.error = "line " + std::to_string(number) + " holds a control character";
        return out;
      }
    out.rows.push_back(split(line, '\t'));
    at = lf + 1;
  }
  return out;
}

// The header fields both kinds share, read from `rows` (key -> fields) in order.
struct Header {
  // read_header fills all but sequence and time, which read_sequence_time adds, since a standings
  // file has its board line between them.
  std::string league, time;
  unsigned season = 0;
  FtnAddress from;
  uint64_t sequence = 0;
};

// Fields go out unescaped, so none may hold a tab or line feed; fit_name refuses both in names.
std::string add_line(std::string& out, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) out += '\t';
    out.append(f);
    first = false;
  }
  out += '\n';
  return out;
}

std::string signed_text(std::string body, const SecretKey& key) {
  init_sodium();
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(body.data()),
                       body.size(), key.data());
  // Added after signing, so the signature covers everything up to and including the line feed of
  // the end line.
  add_line(body, {"signature", hex(sig, sizeof sig)});
  return body;
}

// Reads "key value" lines that must come in this order; the reason on failure.
class Reader {
 public:
  Reader(const Lines& l) : lines_(l) {}
  // Gives the next row if it has this key and exactly that many values after it, and steps past
  // it; on a mismatch it stays put and sets error. The pointer stays good while the Lines object
  // lives.
  const std::vector<std::string_view>* next(std::string_view key, size_t fields) {
    if (at_ >= lines_.rows.size()) {
      error = "no " + std::string(key) + " line";
      return nullptr;
    }
    const auto& row = lines_.rows[at_];
    if (row[0] != key || row.size() != fields + 1) {
      error = "line " + std::to_string(at_ + 1) + " is not a " + std::string(key) + " line";
      return nullptr;
    }
    ++at_;
    return &row;
  }
  bool peek(std::string_view key) const {
    return at_ < lines_.rows.size() && lines_.rows[at_][0] == key;
  }
  bool done() const { return at_ == lines_.rows.size(); }
  size_t line() const { return at_ + 1; }
  std::string error;

 private:
  const Lines& lines_;
  size_t at_ = 1;  // past the kind line
};

bool read_header(Reader& r, Header& h, bool with_to, FtnAddress* to, std::string& reason) {
  // Each step runs only if the one before it found its line, so r.error still tells of the first
  // line that failed.
  const auto* league = r.next("league", 1);
  const auto* season = league ? r.next("season", 1) : nullptr;
  const auto* from = season ? r.next("from", 1) : nullptr;
  const auto* to_line = from && with_to ? r.next("to", 1) : nullptr;
  if (!from || (with_to && !to_line)) {
    reason = r.error;
    return false;
  }
  uint64_t s = 0;
  if (!fit_name((*league)[1], MAX_LEAGUE_CHARS))
    return reason = "the league's name is unfit", false;
  if (!parse_unsigned((*season)[1], 999999, s) || s == 0)
    return reason = "the season is not a number", false;
  const auto a = parse_address((*from)[1]);
  if (!a) return reason = "the sender's address is not an FTN address", false;
  if (with_to) {
    const auto t = parse_address((*to_line)[1]);
    if (!t) return reason = "the addressee is not an FTN address", false;
    *to = *t;
  }
  h.league = std::string((*league)[1]);
  h.season = unsigned(s);
  h.from = *a;
  return true;
}

bool read_sequence_time(Reader& r, Header& h, std::string& reason) {
  const auto* seq = r.next("sequence", 1);
  const auto* time = seq ? r.next("time", 1) : nullptr;
  if (!time) return reason = r.error, false;
  // Eighteen digits leave room to add 1 in next_sequence without overflow, and hold microseconds
  // since 1970, now 16 digits.
  if (!parse_unsigned((*seq)[1], 999999999999999999ull, h.sequence) || h.sequence == 0)
    return reason = "the sequence number is not a number", false;
  if (!fit_time((*time)[1])) return reason = "the time is not a UTC time", false;
  h.time = std::string((*time)[1]);
  return true;
}

bool read_end(Reader& r, size_t count, std::string& reason) {
  const auto* end = r.next("end", 1);
  if (!end) return reason = r.error, false;
  uint64_t n = 0;
  // A file whose player or entry lines were lost or added fails here, and nothing may follow the
  // end line in the body.
  if (!parse_unsigned((*end)[1], 1000000, n) || n != count)
    return reason = "the count line does not match the lines before it", false;
  if (!r.done()) return reason = "lines after the count line", false;
  return true;
}

}  // namespace

void make_key_pair(PublicKey& pk, SecretKey& sk) {
  init_sodium();
  crypto_sign_keypair(pk.data(), sk.data());
}

PublicKey public_of(const SecretKey& sk) {
  init_sodium();
  PublicKey pk;
  // The 64-byte secret key holds the public key in its second half, so this needs no other input.
  crypto_sign_ed25519_sk_to_pk(pk.data(), sk.data());
  return pk;
}

std::string hex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

template <size_t N>
bool from_hex(std::string_view text, std::array<unsigned char, N>& out) {
  if (text.size() != 2 * N) return false;
  // Lower case only, as hex writes it; any other character gives -1.
  const auto nibble = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  for (size_t i = 0; i < N; ++i) {
    // The digits 7f give 7 * 16 + 15 = 127. On a bad digit the bytes before it are already
    // written, so out counts only when this returns true.
    const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}
// The template's body is in this file only, so callers elsewhere link against these two sizes;
// another size needs its own line.
template bool from_hex<32>(std::string_view, std::array<unsigned char, 32>&);
template bool from_hex<64>(std::string_view, std::array<unsigned char, 64>&);

bool fit_name(std::string_view utf8, size_t max_chars) {
  size_t at = 0, chars = 0;
  while (at < utf8.size()) {
    uint32_t cp = 0;
    if (!sysop::next_code_point(utf8, at, cp)) return false;
    // The limit counts code points, not bytes. The C0 and C1 control ranges and DEL are refused,
    // tab and line feed among them, which keeps a name inside its field.
    if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0)) return false;
    if (++chars > max_chars) return false;
  }
  // No blank name, and none that begins or ends in a space.
  return chars > 0 && utf8.front() != ' ' && utf8.back() != ' ';
}

std::string utc_now() {
  return sysop::now_text("%Y-%m-%dT%H:%M:%SZ", sysop::Zone::utc);
}

uint64_t next_sequence(uint64_t last) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t micros =
      now.tv_sec > 0 ? uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec / 1000) : 0;
  return std::max(last + 1, micros);
}

std::string write_standings(const Standings& s, const SecretKey& key) {
  std::string out;
  add_line(out, {"KORVA-LEAGUE", "1", "standings"});
  add_line(out, {"league", s.league});
  add_line(out, {"season", std::to_string(s.season)});
  // The from line must stay fourth, since split_signed looks for the sender there before the body
  // is parsed in full.
  add_line(out, {"from", s.from.text()});
  add_line(out, {"to", s.to.text()});
  add_line(out, {"board", s.board});
  add_line(out, {"sequence", std::to_string(s.sequence)});
  add_line(out, {"time", s.time});
  for (const Player& p : s.players) add_line(out, {"player", std::to_string(p.points), p.name});
  add_line(out, {"end", std::to_string(s.players.size())});
  return signed_text(std::move(out), key);
}

std::string write_table(const Table& t, const SecretKey& key) {
  std::string out;
  add_line(out, {"KORVA-LEAGUE", "1", "table"});
  add_line(out, {"league", t.league});
  add_line(out, {"season", std::to_string(t.season)});
  add_line(out, {"from", t.from.text()});
  add_line(out, {"sequence", std::to_string(t.sequence)});
  add_line(out, {"time", t.time});
  add_line(out, {"boards", std::to_string(t.boards)});
  add_line(out, {"players", std::to_string(t.players)});
  for (const TableEntry& e : t.entries)
    add_line(out, {"entry", std::to_string(e.points), e.address.text(), e.board, e.name});
  add_line(out, {"end", std::to_string(t.entries.size())});
  return signed_text(std::move(out), key);
}

// Checks form alone. The result's body points into bytes, and its from is only what the file
// claims, good for choosing the key to give signature_holds.
std::optional<SignedFile> split_signed(std::string_view bytes, std::string& reason) {
  if (bytes.size() > MAX_FILE_BYTES) {
    reason = "oversized: " + std::to_string(bytes.size()) + " bytes, the limit is " +
             std::to_string(MAX_FILE_BYTES);
    return std::nullopt;
  }
  if (bytes.substr(0, MAGIC.size()) != MAGIC) {
    reason = "not a league game file";
    return std::nullopt;
  }
  SignedFile f;
  const size_t first_lf = bytes.find('\n');
  const std::string_view kind =
      bytes.substr(MAGIC.size(), first_lf == bytes.npos ? bytes.npos : first_lf - MAGIC.size());
  if (kind == "standings") {
    f.kind = SignedFile::Kind::standings;
  } else if (kind == "table") {
    f.kind = SignedFile::Kind::table;
  } else {
    reason =
        first_lf == bytes.npos ? "truncated: it ends in its first line" : "not a league game file";
    return std::nullopt;
  }
  if (bytes.back() != '\n') {
    reason = "truncated: its last line is cut short";
    return std::nullopt;
  }
  // Starts at size - 2 to skip the closing line feed. For a, LF, b, LF (4 bytes) last is 1 and
  // tail is the 1 byte at 2. In a one-line file last is npos, last + 1 wraps to 0 and tail is that
  // whole line, refused below.
  const size_t last = bytes.rfind('\n', bytes.size() - 2);
  const std::string_view tail = bytes.substr(last + 1, bytes.size() - last - 2);
  constexpr std::string_view SIG = "signature\t";
  if (tail.substr(0, SIG.size()) != SIG) {
    reason = tail.substr(0, 4) == "end\t" ? "unsigned" : "truncated: no signature at its end";
    return std::nullopt;
  }
  if (!from_hex(tail.substr(SIG.size()), f.signature)) {
    reason = "malformed: the signature is not 64 bytes in hex";
    return std::nullopt;
  }
  f.body = bytes.substr(0, last + 1);
  // Who it is from, to choose the key: the fourth line.
  const Lines l = lines_of(f.body);
  if (l.error.empty() && l.rows.size() > 3 && l.rows[3].size() == 2 && l.rows[3][0] == "from")
    f.from = parse_address(l.rows[3][1]);
  if (!f.from) {
    reason = "malformed: no sender's address on its fourth line";
    return std::nullopt;
  }
  return f;
}

bool signature_holds(const SignedFile& f, const PublicKey& key) {
  init_sodium();
  // The readers below take a bare body and check no signature, so this has to come first.
  return crypto_sign_verify_detached(f.signature.data(),
                                     reinterpret_cast<const unsigned char*>(f.body.data()),
                                     f.body.size(), key.data()) == 0;
}

std::optional<Standings> read_standings(std::string_view body, std::string& reason) {
  const Lines l = lines_of(body);
  if (!l.error.empty()) return reason = "malformed: " + l.error, std::nullopt;
  Reader r(l);
  Header h;
  Standings s;
  if (!read_header(r, h, true, &s.to, reason)) return reason = "malformed: " + reason, std::nullopt;
  const auto* board = r.next("board", 1);
  if (!board) return reason = "malformed: " + r.error, std::nullopt;
  if (!fit_name((*board)[1], MAX_NAME_CHARS))
    return reason = "malformed: the board's name is unfit", std::nullopt;
  if (!read_sequence_time(r, h, reason)) return reason = "malformed: " + reason, std::nullopt;
  // Keys are views into body, which outlives the map; names are compared byte by byte.
  std::map<std::string_view, bool> seen;
  while (r.peek("player")) {
    const size_t line = r.line();
    const auto* p = r.next("player", 2);
    Player player;
    if (!p || !parse_points((*p)[1], player.points) || !fit_name((*p)[2], MAX_NAME_CHARS))
      return reason = "malformed: line " + std::to_string(line) + " is not a player", std::nullopt;
    if (seen[(*p)[2]])
      return reason = "malformed: line " + std::to_string(line) + " repeats a player", std::nullopt;
    seen[(*p)[2]] = true;
    // Tested before adding, so the 410th player is taken and the 411th refused.
    if (s.players.size() == MAX_PLAYERS)
      return reason = "malformed: more than " + std::to_string(MAX_PLAYERS) + " players",
             std::nullopt;
    player.name = std::string((*p)[2]);
    s.players.push_back(std::move(player));
  }
  // The loop stops at the first line that is not a player; read_end then insists that it is the
  // end line.
  if (!read_end(r, s.players.size(), reason)) return reason = "malformed: " + reason, std::nullopt;
  s.league = std::move(h.league);
  s.season = h.season;
  s.from = h.from;
  s.board = std::string((*board)[1]);
  s.sequence = h.sequence;
  s.time = std::move(h.time);
  return s;
}

std::optional<Table> read_table(std::string_view body, std::string& reason) {
  const Lines l = lines_of(body);
  if (!l.error.empty()) return reason = "malformed: " + l.error, std::nullopt;
  Reader r(l);
  Header h;
  Table t;
  if (!read_header(r, h, false, nullptr, reason) || !read_sequence_time(r, h, reason))
    return reason = "malformed: " + reason, std::nullopt;
  // These counts are for the whole league, so they are not compared with the entries; both limits
  // fit a 32-bit long.
  const auto* boards = r.next("boards", 1);
  const auto* players = boards ? r.next("players", 1) : nullptr;
  uint64_t nb = 0, np = 0;
  if (!players || !parse_unsigned((*boards)[1], 1000000, nb) ||
      !parse_unsigned((*players)[1], 1000000000, np))
    return reason = "malformed: no counts of boards and players", std::nullopt;
  while (r.peek("entry")) {
    const size_t line = r.line();
    const auto* e = r.next("entry", 4);
    TableEntry entry;
    std::optional<FtnAddress> a;
    if (!e || !parse_points((*e)[1], entry.points) || !(a = parse_address((*e)[2])) ||
        !fit_name((*e)[3], MAX_NAME_CHARS) || !fit_name((*e)[4], MAX_NAME_CHARS))
      return reason = "malformed: line " + std::to_string(line) + " is not an entry", std::nullopt;
    if (t.entries.size() == TABLE_ENTRIES)
      return reason = "malformed: more than " + std::to_string(TABLE_ENTRIES) + " entries",
             std::nullopt;
    entry.address = *a;
    entry.board = std::string((*e)[3]);
    entry.name = std::string((*e)[4]);
    t.entries.push_back(std::move(entry));
  }
  if (!read_end(r, t.entries.size(), reason)) return reason = "malformed: " + reason, std::nullopt;
  t.league = std::move(h.league);
  t.season = h.season;
  t.from = h.from;
  t.sequence = h.sequence;
  t.time = std::move(h.time);
  t.boards = long(nb);
  t.players = long(np);
  return t;
}

}  // namespace league
