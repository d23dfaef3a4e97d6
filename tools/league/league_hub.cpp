// The coordinator's side of the league: the member list and seasons, and the hub's run that
// takes members' standings and sends the table.
#include <algorithm>

#include "league/league.h"
#include "league/league_mail.h"
#include "league/league_table.h"

namespace league {

namespace {

constexpr const char* LAST_TABLE = "TABLE.klt";  // in the state folder: the last table sent

std::string state_name(const FtnAddress& a) {
  return a.file_key() + STANDINGS_SUFFIX;
}

// A signed file of the hub's own folder, read as strictly as one from outside.
template <typename T, typename Read>
std::optional<T> own_file(const Dir& dir, const std::string& name, const PublicKey& key,
                          Read read) {
  std::string bytes, reason;
  if (dir.read(name, MAX_FILE_BYTES, bytes) != Dir::Read::ok) return std::nullopt;
  const auto f = split_signed(bytes, reason);
  if (!f || !signature_holds(*f, key)) return std::nullopt;
  return read(f->body, reason);
}

std::optional<Standings> stored_standings(const Dir& state, const Member& m) {
  return own_file<Standings>(state, state_name(m.address), m.key, read_standings);
}

// Why a member's standings are refused ("" when they are taken).
std::string check_standings(const HubSettings& hub, const Dir& state, const std::string& bytes,
                            std::optional<Standings>& out) {
  std::string reason;
  const auto f = split_signed(bytes, reason);
  if (!f) return reason;
  if (f->kind != SignedFile::Kind::standings) return "a league table, not a member's standings";
  const Member* m = hub.member(*f->from);
  if (!m) return "from " + f->from->text() + ", not a member of the league";
  if (!signature_holds(*f, m->key))
    return "the signature does not match the key of " + m->address.text() +
           " (forged, or the member's key changed)";
  out = read_standings(f->body, reason);
  if (!out) return reason;
  if (out->league != hub.league)
    return "standings of the league " + out->league + ", not " + hub.league;
  if (!(out->to == hub.address)) return "addressed to " + out->to.text() + ", not this hub";
  if (out->season != hub.season)
    return "season " + std::to_string(out->season) + ", the league's season is " +
           std::to_string(hub.season);
  if (const auto last = stored_standings(state, *m);
      last && last->season == out->season && out->sequence <= last->sequence)
    return "sequence " + std::to_string(out->sequence) + " is not newer than " +
           std::to_string(last->sequence) + ", the last taken from " + m->address.text() +
           ": a replay";
  return "";
}

using Hub = Opened<HubSettings, read_hub>;

}  // namespace

Outcome init_hub(const std::string& path, const HubSettings& s) {
  std::string error;
  const auto dir = Dir::open(path, error, true);
  if (!dir) return failure(FILE_ERROR, error);
  if (dir->exists(HUB_FILE) || dir->exists(KEY_FILE))
    return failure(REFUSED, "a hub is set up here already; nothing written");
  PublicKey pk;
  SecretKey sk;
  make_key_pair(pk, sk);
  if (std::string e = dir->create(KEY_FILE, key_text(sk), 0600); !e.empty())
    return failure(FILE_ERROR, e);
  if (std::string e = dir->create(HUB_FILE, hub_text(s), 0644); !e.empty()) {
    dir->remove(KEY_FILE);
    return failure(FILE_ERROR, e);
  }
  log_line(*dir, "hub of the league " + s.league + " set up as " + s.address.text());
  return {DONE,
          "hub of the league " + s.league + " set up as " + s.address.text() + "\n" +
              "hub public key (every member's LEAGUE.CFG needs it): " + hex(pk) + "\n",
          ""};
}

Outcome add_member(const std::string& path, const std::string& address, const std::string& key) {
  const auto a = parse_address(address);
  PublicKey pk{};
  if (!a) return failure(REFUSED, "'" + address + "' is not an FTN address (zone:net/node)");
  if (!from_hex(key, pk))
    return failure(REFUSED, "the key is 64 hex digits (a member's public key)");
  Hub hub;
  Outcome failed;
  if (!hub.open(path, sysop::LOCK_WAIT_MS, failed)) return failed;
  const Dir* dir = &*hub.dir;
  auto& s = hub.settings;
  std::string what = "added " + a->text();
  auto it = std::find_if(s->members.begin(), s->members.end(),
                         [&](const Member& m) { return m.address == *a; });
  if (it != s->members.end()) {
    it->key = pk;
    what = "new key for " + a->text();
  } else {
    s->members.push_back({*a, pk});
  }
  if (std::string e = dir->replace(HUB_FILE, hub_text(*s)); !e.empty())
    return failure(FILE_ERROR, e);
  log_line(*dir, what + ", key " + hex(pk));
  return {DONE, what + "\n", ""};
}

Outcome new_season(const std::string& path) {
  Hub hub;
  Outcome failed;
  if (!hub.open(path, sysop::LOCK_WAIT_MS, failed)) return failed;
  const Dir* dir = &*hub.dir;
  auto& s = hub.settings;
  ++s->season;
  if (std::string e = dir->replace(HUB_FILE, hub_text(*s)); !e.empty())
    return failure(FILE_ERROR, e);
  const std::string line = "season " + std::to_string(s->season) + " of the league " + s->league +
                           " begins: standings of earlier seasons are refused";
  log_line(*dir, line);
  return {DONE, line + "\nthe next korvaq league hub sends every member the new season's table\n",
          ""};
}

Outcome hub(const std::string& path, int wait_ms) {
  Hub opened;
  Outcome failed;
  if (!opened.open(path, wait_ms, failed)) return failed;
  const Dir* dir = &*opened.dir;
  const auto& s = opened.settings;
  std::string error;
  const auto key = read_key(*dir, error);
  if (!key) return failure(FILE_ERROR, error);
  const auto state = Dir::open(dir->path() + "/" + STATE_FOLDER, error, true);
  if (!state) return failure(FILE_ERROR, error);
  Outcome o;

  if (const auto insecure = Dir::open(s->mailer.insecure_inbound, error))
    for (const std::string& name : league_files(*insecure, STANDINGS_SUFFIX)) {
      o.out += refuse(*insecure, name,
                      "came through the non-secure inbound (a session without "
                      "a member's password)",
                      *dir);
      o.status = DONE_WITH_FINDINGS;
    }
  const auto inbound = Dir::open(s->mailer.inbound, error);
  if (!inbound) return failure(FILE_ERROR, error);
  // Files in name order: a member's sequence numbers are in its names, so its files of one
  // run are taken in the order it sent them; a late older one is a replay.
  std::vector<std::string> names = league_files(*inbound, STANDINGS_SUFFIX);
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  int taken = 0;
  for (const std::string& name : names) {
    std::string bytes, reason;
    std::optional<Standings> st;
    const Dir::Read r = inbound->read(name, MAX_FILE_BYTES, bytes);
    if (r == Dir::Read::too_big)
      reason = "oversized: larger than " + std::to_string(MAX_FILE_BYTES) + " bytes";
    else if (r != Dir::Read::ok)
      reason = "not a regular file that can be read";
    else
      reason = check_standings(*s, *state, bytes, st);
    if (!reason.empty()) {
      o.out += refuse(*inbound, name, reason, *dir);
      o.status = DONE_WITH_FINDINGS;
      continue;
    }
    if (std::string e = state->replace(state_name(st->from), bytes); !e.empty()) {
      log_line(*dir, "standings not taken: " + e);
      return failure(FILE_ERROR, e);
    }
    inbound->remove(name);
    ++taken;
    log_line(*dir, "standings taken from " + st->from.text() + " (" + st->board +
                       "): " + std::to_string(st->players.size()) + " players, sequence " +
                       std::to_string(st->sequence));
  }

  // The table: every member's latest standings of this season.
  Table t;
  t.league = s->league;
  t.season = s->season;
  t.from = s->address;
  t.time = utc_now();
  std::vector<TableEntry> all;
  for (const Member& m : s->members) {
    const auto st = stored_standings(*state, m);
    if (!st || st->season != s->season) continue;
    ++t.boards;
    t.players += long(st->players.size());
    for (const Player& p : st->players) all.push_back({p.points, m.address, st->board, p.name});
    // Only the table's entries are kept between members: the hub's memory stays that of
    // one board's standings however many boards the league has.
    rank(all, TABLE_ENTRIES);
  }
  t.entries = std::move(all);
  const auto last = own_file<Table>(*state, LAST_TABLE, public_of(*key), read_table);
  t.sequence = next_sequence(last ? last->sequence : 0);
  const std::string bytes = write_table(t, *key);
  if (std::string e = state->replace(LAST_TABLE, bytes); !e.empty()) return failure(FILE_ERROR, e);

  int sent = 0;
  const auto spool = Dir::open(dir->path() + "/" + SPOOL_FOLDER, error, true);
  if (!spool) return failure(FILE_ERROR, error);
  for (const Member& m : s->members) {
    const auto box = Dir::open(spool->path() + "/" + m.address.file_key(), error, true);
    if (!box) return failure(FILE_ERROR, error);
    // A table the member has not fetched yet is outdated by this one.
    for (const std::string& old : box->files_ending(TABLE_SUFFIX)) box->remove(old);
    const std::string name = "korva-table-s" + std::to_string(t.season) + "-n" +
                             std::to_string(t.sequence) + TABLE_SUFFIX;
    if (std::string e = attach(s->mailer, m.address, 'h', *box, name, bytes, wait_ms); !e.empty()) {
      o.out += "table not attached to " + m.address.text() + ": " + e + "\n";
      log_line(*dir, "table not attached to " + m.address.text() + ": " + e);
      o.status = DONE_WITH_FINDINGS;
      continue;
    }
    ++sent;
  }
  const std::string line = "took " + std::to_string(taken) + " standings; table of season " +
                           std::to_string(t.season) + " (sequence " + std::to_string(t.sequence) +
                           ", " + std::to_string(t.players) + " players on " +
                           std::to_string(t.boards) + " boards) held for " + std::to_string(sent) +
                           " members";
  log_line(*dir, line);
  o.out += line + "\n";
  return o;
}

}  // namespace league
