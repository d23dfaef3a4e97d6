/*
 * Turns the league's settings and key files into structs and back into text. A read passes through
 * three stages: read_settings fetches the bounded text, fields_of splits it into named values, and
 * a Settings object takes the values out by name while holding on to the first error. read_member
 * and read_hub look at that error once, near the end, before they use the parsed addresses. The
 * writers and readers share their line names by spelling alone, so a name changed in one has to
 * change in the other.
 */
#include "league/league_config.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>

namespace league {

namespace {

struct Fields {
  std::multimap<std::string, std::pair<std::string, int>> values;  // name -> (value, line)
  std::string error;
};

// Splits text into names and values without judging either: an unknown name is kept and goes
// unreported. Blanks inside a value stay, those around it go, so "board  My BBS " gives "board"
// and "My BBS". A '#' starts a comment only as the first non-blank character; later in a line it
// belongs to the value.
Fields fields_of(const std::string& text) {
  Fields f;
  size_t at = 0;
  int number = 0;
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    if (lf == std::string::npos) lf = text.size();
    std::string line = text.substr(at, lf - at);
    at = lf + 1;
    // Counted before blank and comment lines are skipped, so that errors name the line an editor
    // shows.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const size_t gap = line.find_first_of(" \t", start);
    const std::string name = line.substr(start, gap == std::string::npos ? gap : gap - start);
    std::string value;
    if (gap != std::string::npos) {
      const size_t v = line.find_first_not_of(" \t", gap);
      if (v != std::string::npos) value = line.substr(v);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    }
    f.values.emplace(name, std::make_pair(value, number));
  }
  return f;
}

// Keeps a reference to the Fields, which must outlive it. Its getters return a value even after a
// failure, so results count only while `error` is empty.
class Settings {
 public:
  Settings(const Fields& f, const char* file) : f_(f), file_(file) {}
  // The one value of `name`; records an error when it is missing or repeated.
  std::string one(const std::string& name, bool required = true) {
    const auto n = f_.values.count(name);
    if (n == 0) {
      if (required) fail("no " + name + " line");
      return "";
    }
    if (n > 1) fail(name + " is given more than once");
    const auto& v = f_.values.find(name)->second;
    line_ = v.second;
    return v.first;
  }
  // The first error wins. Callers carry on after a failure with empty values, and the complaints
  // that follow from those must not hide the cause.
  void fail(const std::string& why) {
    if (error.empty())
      error = std::string(file_) + (line_ ? ":" + std::to_string(line_) : "") + ": " + why;
  }
  // An empty result always comes with a recorded error; read_member and read_hub rely on this when
  // they dereference the address.
  std::optional<FtnAddress> address(const std::string& name) {
    const std::string v = one(name);
    const auto a = parse_address(v);
    if (!a && error.empty()) fail(name + " '" + v + "' is not an FTN address (zone:net/node)");
    return a;
  }
  unsigned number(const std::string& name, unsigned max) {
    const std::string v = one(name);
    char* end = nullptr;
    const unsigned long n = std::strtoul(v.c_str(), &end, 10);
    // *end catches trailing text, as in "12x", where parsing stops at the x. strtoul turns "-1"
    // into the largest unsigned long, which the test against max then refuses, as it does a number
    // too long to hold.
    if (v.empty() || *end || n == 0 || n > max)
      fail(name + " is not a number from 1 to " + std::to_string(max));
    return unsigned(n);
  }
  void mailer(Mailer& m) {
    m.outbound = one("outbound");
    m.zone = number("zone", 65535);
    m.inbound = one("inbound");
    m.insecure_inbound = one("insecure-inbound");
    // Each path is tested for being empty before its first character is looked at.
    for (const std::string* p : {&m.outbound, &m.inbound, &m.insecure_inbound})
      if (error.empty() && (p->empty() || (*p)[0] != '/'))
        fail("the mailer's folders are whole paths");
    if (error.empty() && m.inbound == m.insecure_inbound)
      fail("the secure and the non-secure inbound are one folder: binkd must keep them apart");
  }
  std::string error;

 private:
  const Fields& f_;
  const char* file_;
  int line_ = 0;
};

std::optional<std::string> read_settings(const Dir& dir, const char* name, std::string& error) {
  std::string text;
  switch (dir.read(name, MAX_SETTINGS_BYTES, text)) {
    case Dir::Read::ok:
      return text;
    case Dir::Read::missing:
      error = "no " + std::string(name) + " in " + dir.path();
      break;
    case Dir::Read::too_big:
      error = std::string(name) + " is larger than a league's settings can be";
      break;
    // Takes both not_regular and failed, hence a message that covers either.
    default:
      error = "cannot read " + dir.path() + "/" + name + " (a regular file, not a link)";
  }
  return std::nullopt;
}

std::string mailer_text(const Mailer& m) {
  return "outbound " + m.outbound + "\nzone " + std::to_string(m.zone) + "\ninbound " + m.inbound +
         "\ninsecure-inbound " + m.insecure_inbound + "\n";
}

}  // namespace

// The pointer leads into `members` and is void once that vector grows or is replaced.
const Member* HubSettings::member(const FtnAddress& a) const {
  for (const Member& m : members)
    if (m.address == a) return &m;
  return nullptr;
}

std::string member_text(const MemberSettings& s) {
  return "# This board's membership of a KORVA league (see the league guide).\n"
         "league " +
         s.league + "\nseason " + std::to_string(s.season) + "\naddress " + s.address.text() +
         "\nboard " + s.board + "\nhub " + s.hub.text() + "\nhub-key " + hex(s.hub_key) + "\n" +
         mailer_text(s.mailer);
}

// Writes what the struct holds and nothing more: comments or unknown lines in an earlier
// LEAGUE.HUB are lost when it is rewritten. Members keep their order, since read_hub appends them
// in file order.
std::string hub_text(const HubSettings& s) {
  std::string out =
      "# A KORVA league's hub: the coordinator's settings and member list (see the league\n"
      "# guide). member ADDRESS PUBLIC-KEY\n"
      "league " +
      s.league + "\nseason " + std::to_string(s.season) + "\naddress " + s.address.text() + "\n" +
      mailer_text(s.mailer);
  for (const Member& m : s.members) out += "member " + m.address.text() + " " + hex(m.key) + "\n";
  return out;
}

std::optional<MemberSettings> read_member(const Dir& dir, std::string& error) {
  const auto text = read_settings(dir, MEMBER_FILE, error);
  if (!text) return std::nullopt;
  const Fields f = fields_of(*text);
  Settings in(f, MEMBER_FILE);
  MemberSettings s;
  s.league = in.one("league");
  if (in.error.empty() && !fit_name(s.league, MAX_LEAGUE_CHARS))
    in.fail("the league's name is 1 to 40 characters");
  s.season = in.number("season", 999999);
  const auto address = in.address("address");
  s.board = in.one("board");
  if (in.error.empty() && !fit_name(s.board, MAX_NAME_CHARS))
    in.fail("the board's name is 1 to 25 characters");
  const auto hub = in.address("hub");
  // If the line is missing, one() has already recorded that, and this second failure is dropped.
  if (!from_hex(in.one("hub-key"), s.hub_key)) in.fail("hub-key is not a public key in hex");
  in.mailer(s.mailer);
  // Must stay ahead of the dereferences below: with no error recorded, both addresses are known to
  // be set.
  if (!in.error.empty()) {
    error = in.error;
    return std::nullopt;
  }
  s.address = *address;
  s.hub = *hub;
  return s;
}

std::optional<HubSettings> read_hub(const Dir& dir, std::string& error) {
  const auto text = read_settings(dir, HUB_FILE, error);
  if (!text) return std::nullopt;
  const Fields f = fields_of(*text);
  Settings in(f, HUB_FILE);
  HubSettings s;
  s.league = in.one("league");
  if (in.error.empty() && !fit_name(s.league, MAX_LEAGUE_CHARS))
    in.fail("the league's name is 1 to 40 characters");
  s.season = in.number("season", 999999);
  const auto address = in.address("address");
  in.mailer(s.mailer);
  // Members in file order (a multimap keeps the order of equal keys).
  const auto range = f.values.equal_range("member");
  // An error from the settings above stops the loop before its first pass and is reported after
  // it. A hub with no member lines is valid and gets an empty list.
  for (auto it = range.first; it != range.second && in.error.empty(); ++it) {
    const std::string& v = it->second.first;
    const size_t gap = v.find_first_of(" \t");
    Member m;
    const auto a = parse_address(v.substr(0, gap));
    // For "2:5020/1 KEY" gap is 8 and key_at is 9. With no blank in the value gap is npos, the
    // whole value is tried as the address, and the missing key refuses the line.
    const size_t key_at = gap == std::string::npos ? gap : v.find_first_not_of(" \t", gap);
    if (!a || key_at == std::string::npos || !from_hex(v.substr(key_at), m.key)) {
      error = std::string(HUB_FILE) + ":" + std::to_string(it->second.second) +
              ": a member line is: member ADDRESS PUBLIC-KEY";
      return std::nullopt;
    }
    m.address = *a;
    // Looked up before the push, so a member never matches itself and each address stays unique in
    // the list.
    if (s.member(m.address)) {
      error = std::string(HUB_FILE) + ":" + std::to_string(it->second.second) + ": " +
              m.address.text() + " is listed twice";
      return std::nullopt;
    }
    s.members.push_back(m);
  }
  if (!in.error.empty()) {
    error = in.error;
    return std::nullopt;
  }
  s.address = *address;
  return s;
}

std::string key_text(const SecretKey& sk) {
  return "ed25519-secret-key " + hex(sk) + "\n";
}

// Checks in order that the file can be read, that its mode is private and that its content parses;
// the key is decoded only after the first two hold.
std::optional<SecretKey> read_key(const Dir& dir, std::string& error) {
  std::string text;
  if (dir.read(KEY_FILE, 4096, text) != Dir::Read::ok) {
    error = "cannot read the signing key " + dir.path() + "/" + KEY_FILE;
    return std::nullopt;
  }
  struct stat st {};
  // The mask covers every group and other permission bit: 0600 & 077 is 0 and passes, 0640 & 077
  // is 040 and is refused.
  if (fstatat(dir.fd(), KEY_FILE, &st, AT_SYMLINK_NOFOLLOW) != 0 || (st.st_mode & 077) != 0) {
    error = dir.path() + "/" + KEY_FILE + " may be read by others: chmod 600 it (and make a " +
            "new key if others did read it)";
    return std::nullopt;
  }
  constexpr std::string_view prefix = "ed25519-secret-key ";
  SecretKey sk{};
  // rfind from position 0 is a starts-with test. The prefix is 19 characters, so at least 147 are
  // needed; whatever follows the 128 digits, such as key_text's newline, is ignored.
  if (text.rfind(prefix, 0) != 0 || text.size() < prefix.size() + 128 ||
      !from_hex(std::string_view(text).substr(prefix.size(), 128), sk)) {
    error = dir.path() + "/" + KEY_FILE + " holds no signing key";
    return std::nullopt;
  }
  return sk;
}

}  // namespace league
