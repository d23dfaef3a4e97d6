// The coordinator's side of the league: the member list and seasons, and the hub's run that
// takes members' standings and sends the table.
#include <algorithm>
#include <map>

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

// The members' last standings taken: as the state folder holds them, or as this run's change
// will leave them.
struct TakenStandings {
  const Dir& state;
  std::map<std::string, std::string> pending;  // state file name -> the new file's bytes
  std::optional<std::string> bytes(const Member& m) const {
    const std::string name = state_name(m.address);
    if (const auto it = pending.find(name); it != pending.end()) return it->second;
    std::string on_disk;
    if (state.read(name, MAX_FILE_BYTES, on_disk) != Dir::Read::ok) return std::nullopt;
    return on_disk;
  }
  std::optional<Standings> standings(const Member& m) const {
    const auto b = bytes(m);
    std::string reason;
    const auto f = b ? split_signed(*b, reason) : std::nullopt;
    if (!f || !signature_holds(*f, m.key)) return std::nullopt;
    return read_standings(f->body, reason);
  }
};

// Why a member's standings are refused ("" when they are taken); `again` when they are the
// very file taken last from that member (nothing to take, nothing to refuse).
std::string check_standings(const HubSettings& hub, const TakenStandings& taken,
                            const std::string& bytes, std::optional<Standings>& out, bool& again) {
  again = false;
  std::string reason;
  const auto f = split_signed(bytes, reason);
  if (!f) return reason;
  if (f->kind != SignedFile::Kind::standings) return "a league table, not a member's standings";
  const Member* m = hub.member(*f->from);
  if (!m) return "from " + f->from->text() + ", not a member of the league";
  if (!signature_holds(*f, m->key))
    return "the signature does not match the key of " + m->address.text() +
           " (forged, or the member's key changed)";
  if ((again = taken.bytes(*m) == bytes)) return "";
  out = read_standings(f->body, reason);
  if (!out) return reason;
  if (out->league != hub.league)
    return "standings of the league " + out->league + ", not " + hub.league;
  if (!(out->to == hub.address)) return "addressed to " + out->to.text() + ", not this hub";
  if (out->season != hub.season)
    return "season " + std::to_string(out->season) + ", the league's season is " +
           std::to_string(hub.season);
  if (const auto last = taken.standings(*m);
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
  if (!Dir::open(path, error, true)) return failure(FILE_ERROR, error);
  LockedDir locked;
  Outcome failed;
  if (!locked.open(path, sysop::LOCK_WAIT_MS, failed)) return failed;
  const Dir& dir = *locked.dir;
  if (dir.exists(HUB_FILE) || dir.exists(KEY_FILE))
    return failure(REFUSED, "a hub is set up here already; nothing written");
  PublicKey pk;
  SecretKey sk;
  make_key_pair(pk, sk);
  Intent change;
  change.replace(Place::league, KEY_FILE, key_text(sk), 0600);
  change.replace(Place::league, HUB_FILE, hub_text(s));
  if (std::string e = make_change(dir, {dir.path(), "", ""}, change, 0); !e.empty())
    return failure(FILE_ERROR, e);
  log_line(dir, "hub of the league " + s.league + " set up as " + s.address.text());
  return {DONE,
          locked.notes + "hub of the league " + s.league + " set up as " + s.address.text() + "\n" +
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
  return {DONE, hub.notes + what + "\n", ""};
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
  return {
      DONE,
      hub.notes + line + "\nthe next korvaq league hub sends every member the new season's table\n",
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
  Outcome o{DONE, opened.notes, ""};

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
  TakenStandings taken{*state, {}};
  int taken_files = 0;
  Intent change;
  std::vector<std::string> lines;
  for (const std::string& name : names) {
    std::string bytes, reason;
    std::optional<Standings> st;
    bool again = false;
    const Dir::Read r = inbound->read(name, MAX_FILE_BYTES, bytes);
    if (r == Dir::Read::too_big)
      reason = "oversized: larger than " + std::to_string(MAX_FILE_BYTES) + " bytes";
    else if (r != Dir::Read::ok)
      reason = "not a regular file that can be read";
    else
      reason = check_standings(*s, taken, bytes, st, again);
    if (!reason.empty()) {
      o.out += refuse(*inbound, name, reason, *dir);
      o.status = DONE_WITH_FINDINGS;
      continue;
    }
    change.remove(Place::inbound, name);
    if (again) {
      // Delivered twice (or sent again by a member's stopped run finished later).
      lines.push_back("already taken: " + inbound->path() + "/" + name +
                      " is the file taken last from its member; removed");
      continue;
    }
    taken.pending[state_name(st->from)] = bytes;
    ++taken_files;
    lines.push_back("standings taken from " + st->from.text() + " (" + st->board +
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
    const auto st = taken.standings(m);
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
  // The members' files move into the change: each is held once.
  for (auto& [file, taken_bytes] : taken.pending)
    change.replace(Place::league, std::string(STATE_FOLDER) + "/" + file, std::move(taken_bytes));
  const size_t table_step = change.steps.size();
  change.replace(Place::league, std::string(STATE_FOLDER) + "/" + LAST_TABLE, bytes);

  // The members' copies: each with its flow line, or (a member's node busy) none of it.
  int sent = 0;
  Attachments held;
  const std::string name =
      "korva-table-s" + std::to_string(t.season) + "-n" + std::to_string(t.sequence) + TABLE_SUFFIX;
  for (const Member& m : s->members) {
    const std::string box = std::string(SPOOL_FOLDER) + "/" + m.address.file_key();
    Intent attached;
    if (std::string e = attach(s->mailer, m.address, 'h', *dir, box, name, "", wait_ms, attached,
                               held, table_step);
        !e.empty()) {
      o.out += "table not attached to " + m.address.text() + ": " + e + "\n";
      lines.push_back("table not attached to " + m.address.text() + ": " + e);
      o.status = DONE_WITH_FINDINGS;
      continue;
    }
    // A table the member has not fetched yet is outdated by this one.
    std::string ignored;
    if (const auto old = Dir::open(dir->path() + "/" + box, ignored))
      for (const std::string& file : old->files_ending(TABLE_SUFFIX))
        change.remove(Place::league, box + "/" + file);
    for (Step& step : attached.steps) change.steps.push_back(std::move(step));
    ++sent;
  }
  if (std::string e = make_change(*dir, places_of(*dir, s->mailer), change, wait_ms, held.held);
      !e.empty()) {
    log_line(*dir, "standings not taken, table not sent: " + e);
    return failure(FILE_ERROR, e);
  }
  for (const std::string& line : lines) log_line(*dir, line);
  const std::string line = "took " + std::to_string(taken_files) + " standings; table of season " +
                           std::to_string(t.season) + " (sequence " + std::to_string(t.sequence) +
                           ", " + std::to_string(t.players) + " players on " +
                           std::to_string(t.boards) + " boards) held for " + std::to_string(sent) +
                           " members";
  log_line(*dir, line);
  o.out += line + "\n";
  return o;
}

}  // namespace league
