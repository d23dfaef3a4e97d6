// The member board's side of the league: joining, sending its standings, taking the hub's
// table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include "league/league.h"
#include "league/league_mail.h"
#include "league/league_table.h"
#include "sysop/door_text.h"
#include "sysop/pending.h"
#include "sysop/scores.h"

namespace league {

namespace {

using Board = Opened<MemberSettings, read_member>;

// The last table this board took, if any (its own copy: read as strictly as any other).
std::optional<Table> taken_table(const Dir& dir, const MemberSettings& s) {
  // A missing, unreadable or wrongly signed file all come out as no table. The check uses the hub
  // key now in the settings, so after that key changes the stored table stops counting and callers
  // fall back to the settings' season and empty standings.
  std::string bytes, reason;
  if (dir.read(TABLE_FILE, MAX_FILE_BYTES, bytes) != Dir::Read::ok) return std::nullopt;
  const auto f = split_signed(bytes, reason);
  if (!f || f->kind != SignedFile::Kind::table || !signature_holds(*f, s.hub_key))
    return std::nullopt;
  return read_table(f->body, reason);
}

// The later of the two wins: settings at 3 with a table of season 4 give 4, while settings raised
// to 5 outrank that table, and receive then refuses further tables of season 4.
unsigned current_season(const MemberSettings& s, const std::optional<Table>& t) {
  return t ? std::max(s.season, t->season) : s.season;
}

// receive and check_league compare STANDINGS_FILE with this text byte for byte, so whatever writes
// that file has to build it here. Without a table the text has the settings' league and season and
// no entries.
std::string hs_bytes(const MemberSettings& s, const std::optional<Table>& t) {
  static const std::vector<TableEntry> none;
  return sysop::to_disk(
      standings_text(t ? t->league : s.league, current_season(s, t), t ? t->entries : none));
}

// A missing file, or one that does not begin with "sequence ", counts as 0. The number starts
// after those 9 characters: "sequence 41" gives 41.
uint64_t last_sequence(const Dir& dir) {
  std::string text;
  if (dir.read(SEQUENCE_FILE, 256, text) != Dir::Read::ok || text.rfind("sequence ", 0) != 0)
    return 0;
  return std::strtoull(text.c_str() + 9, nullptr, 10);
}

// The board's standings as the records hold them now, read under the node lock.
bool board_players(const Dir& dir, int wait_ms, std::vector<Player>& out, Outcome& o) {
  const sysop::DoorDir door(dir.path());
  sysop::NodeLock lock(door, wait_ms, false);
  if (!lock.held()) {
    o = failure(sysop::not_locked_status(lock), lock.error());
    return false;
  }
  // Pending work is finished before the records are read, so the standings are taken from what it
  // leaves behind.
  if (const std::string note = sysop::finish_pending(door, lock); !note.empty())
    o.err += note + "\n";
  std::set<std::string> seen;
  for (const auto& r : sysop::read_records(lock.read_records())) {
    // Records that are unsound or not tested are passed over without a word; the ones dropped
    // below are reported, because a player would miss them.
    if (!r.sound() || !r.record.tested()) continue;
    Player p{r.record.points, sysop::cp437_to_utf8(r.record.name)};
    // Names are compared after conversion to UTF-8. Of two records with the same name the first
    // read is sent and the later one left out; the send still goes on, with DONE_WITH_FINDINGS as
    // its status.
    if (!fit_name(p.name, MAX_NAME_CHARS) || !seen.insert(p.name).second) {
      o.out += "record " + std::to_string(r.position) + " left out: its name cannot be sent\n";
      o.status = DONE_WITH_FINDINGS;
      continue;
    }
    out.push_back(std::move(p));
  }
  return true;
}

}  // namespace

Outcome init_member(const std::string& path, const MemberSettings& s) {
  std::string error;
  const auto first = Dir::open(path, error);
  if (!first) return failure(FILE_ERROR, error);
  // Tested before LockedDir::open, so that a folder that is no door directory is neither locked
  // nor has a leftover change finished in it.
  if (!first->exists("KORVA.CFG"))
    return failure(REFUSED,
                   first->path() + " is no door directory (no KORVA.CFG); nothing written");
  LockedDir locked;
  Outcome failed;
  // No mailer is passed, so a leftover change can be finished here just when its steps lie in the
  // league's directory; one with mail or inbound steps makes open fail.
  if (!locked.open(path, sysop::LOCK_WAIT_MS, failed)) return failed;
  const Dir& dir = *locked.dir;
  // Tested under the lock, so two joins at once cannot both pass, and after a stopped join has
  // been finished, so that its files are seen. Either file is enough to refuse: going on would
  // overwrite the key or the settings of the league the board is in.
  if (dir.exists(MEMBER_FILE) || dir.exists(KEY_FILE))
    return failure(REFUSED, "this board is in a league already (" + std::string(MEMBER_FILE) +
                                " or " + KEY_FILE + " is there); nothing written");
  PublicKey pk;
  SecretKey sk;
  make_key_pair(pk, sk);
  // A board with LEAGUE.CFG always has its key, and its empty standings.
  Intent change;
  change.replace(Place::league, KEY_FILE, key_text(sk), 0600);
  change.replace(Place::league, MEMBER_FILE, member_text(s));
  change.replace(Place::league, STANDINGS_FILE, hs_bytes(s, std::nullopt));
  // The wait is 0 because all three steps replace files; a busy flag is waited for in add_line
  // steps alone.
  if (std::string e = make_change(dir, {dir.path(), "", ""}, change, 0); !e.empty())
    return failure(FILE_ERROR, e);
  log_line(dir,
           "joined the league " + s.league + " as " + s.address.text() + ", hub " + s.hub.text());
  return {DONE,
          locked.notes + "joined the league " + s.league + " as " + s.address.text() + "\n" +
              "public key (give it to the coordinator): " + hex(pk) + "\n" +
              "the secret key is in " + dir.path() + "/" + KEY_FILE +
              " (mode 600): never send it\n",
          ""};
}

// The public key is worked out from the secret one rather than stored, so this needs KEY_FILE and
// no settings.
Outcome show_key(const std::string& path) {
  std::string error;
  const auto dir = Dir::open(path, error);
  if (!dir) return failure(FILE_ERROR, error);
  const auto sk = read_key(*dir, error);
  if (!sk) return failure(FILE_ERROR, error);
  return {DONE, "public key: " + hex(public_of(*sk)) + "\n", ""};
}

// Either settings file lets this through, so a member and a hub use the same command. One file
// changes, so a single replace does without an Intent. The old key is not kept.
Outcome new_key(const std::string& path) {
  std::string error;
  const auto dir = Dir::open(path, error);
  if (!dir) return failure(FILE_ERROR, error);
  if (!dir->exists(MEMBER_FILE) && !dir->exists(HUB_FILE))
    return failure(REFUSED, "no league here (no " + std::string(MEMBER_FILE) + " or " + HUB_FILE +
                                "); nothing written");
  PublicKey pk;
  SecretKey sk;
  make_key_pair(pk, sk);
  if (std::string e = dir->replace(KEY_FILE, key_text(sk), 0600); !e.empty())
    return failure(FILE_ERROR, e);
  log_line(*dir, "a new signing key was made, public key " + hex(pk));
  return {DONE,
          "new public key: " + hex(pk) +
              "\nfiles signed from now on are refused until the other side has this key\n",
          ""};
}

Outcome send(const std::string& path, int wait_ms) {
  Board b;
  Outcome failed;
  if (!b.open(path, wait_ms, failed)) return failed;
  const MemberSettings& s = *b.settings;
  std::string error;
  // Read before the records and before any busy flag is taken, so a board that cannot sign stops
  // with nothing planned.
  const auto key = read_key(*b.dir, error);
  if (!key) return failure(FILE_ERROR, error);

  Standings st;
  Outcome o{DONE, b.notes, ""};
  // On failure `o` has already been overwritten with the reason and its status.
  if (!board_players(*b.dir, wait_ms, st.players, o)) return o;
  st.league = s.league;
  // The season follows the last table taken when that is ahead of the settings, so a new season
  // needs no edit of the board's settings.
  st.season = current_season(s, taken_table(*b.dir, s));
  st.from = s.address;
  st.to = s.hub;
  st.board = s.board;
  // The number is spent when SEQUENCE_FILE is replaced in the change below; a send that fails
  // before the change is written leaves it unspent.
  st.sequence = next_sequence(last_sequence(*b.dir));
  st.time = utc_now();
  // Season 3 and sequence 42 end the name in "-s3-n42" and the suffix. The sequence keeps the
  // names of two sends in a season apart, which attach relies on when it refuses a name already in
  // the spool.
  const std::string name = "korva-" + s.address.file_key() + "-s" + std::to_string(st.season) +
                           "-n" + std::to_string(st.sequence) + STANDINGS_SUFFIX;
  // The file, its line in the flow file and the number it spends: all three or none.
  Intent change;
  // Has to live until make_change returns, since its destructor removes the busy flag. Passing
  // `held.held` on tells make_change not to take that flag itself, which would run into this one.
  Attachments held;
  std::string e = attach(s.mailer, s.hub, 'f', *b.dir, SPOOL_FOLDER, name,
                         write_standings(st, *key), wait_ms, change, held);
  if (e.empty()) {
    change.replace(Place::league, SEQUENCE_FILE, "sequence " + std::to_string(st.sequence) + "\n");
    e = make_change(*b.dir, places_of(*b.dir, s.mailer), change, wait_ms, held.held);
  }
  if (!e.empty()) {
    log_line(*b.dir, "standings not sent: " + e);
    // attach and make_change hand back text and no status, so the word "busy" in it selects BUSY.
    // The messages of BusyFlag must keep that word.
    return failure(e.find("busy") != std::string::npos ? BUSY : FILE_ERROR, e);
  }
  const std::string line = "standings of " + std::to_string(st.players.size()) +
                           " players (season " + std::to_string(st.season) + ", sequence " +
                           std::to_string(st.sequence) + ") attached to the hub " + s.hub.text();
  log_line(*b.dir, line);
  o.out += line + "\n";
  return o;
}

// Works in passes: refuse what came through the insecure inbound, judge each file in the secure
// one by itself, sort the sound ones, then take them in order. A refused file is moved at once,
// while a taken one is removed as a step of the one change at the end, so a run that fails there
// leaves it for the next.
Outcome receive(const std::string& path, int wait_ms) {
  Board b;
  Outcome failed;
  if (!b.open(path, wait_ms, failed)) return failed;
  const MemberSettings& s = *b.settings;
  std::string error;
  Outcome o{DONE, b.notes, ""};
  std::optional<Table> taken = taken_table(*b.dir, s);
  std::string taken_bytes;
  // The raw bytes are kept next to the parsed table to recognise the same file delivered again;
  // they stay empty when no table counts as taken.
  if (taken) b.dir->read(TABLE_FILE, MAX_FILE_BYTES, taken_bytes);

  // An insecure inbound that cannot be opened is passed over, while the secure one further down
  // has to open. Files here are refused unread, whatever their signature.
  if (const auto insecure = Dir::open(s.mailer.insecure_inbound, error))
    for (const std::string& name : league_files(*insecure, TABLE_SUFFIX)) {
      o.out += refuse(*insecure, name,
                      "came through the non-secure inbound (a session without "
                      "the hub's password)",
                      *b.dir);
      o.status = DONE_WITH_FINDINGS;
    }
  const auto inbound = Dir::open(s.mailer.inbound, error);
  if (!inbound) return failure(FILE_ERROR, error);

  // Every sound table first, then taken oldest first: files may arrive in any order.
  struct Arrived {
    std::string name, bytes;
    Table table;
  };
  std::vector<Arrived> sound;
  Intent change;
  // Held back until the change is made, so the log does not call a table taken that was not.
  std::vector<std::string> lines;
  for (const std::string& name : league_files(*inbound, TABLE_SUFFIX)) {
    std::string bytes, reason;
    const Dir::Read r = inbound->read(name, MAX_FILE_BYTES, bytes);
    std::optional<SignedFile> f;
    std::optional<Table> t;
    // The chain stops at the first test that fails, and later tests rely on the `f` and `t` filled
    // in by earlier ones. The two empty branches need no text because split_signed and read_table
    // are handed `reason` to fill. The signature is checked before read_table parses the body, so
    // a body the hub did not sign is not parsed.
    if (r == Dir::Read::too_big)
      reason = "oversized: larger than " + std::to_string(MAX_FILE_BYTES) + " bytes";
    else if (r != Dir::Read::ok)
      reason = "not a regular file that can be read";
    else if (taken && bytes == taken_bytes) {
      // The table taken last, delivered again (binkd sent it twice, or a stopped run's
      // change was finished after it went out): nothing to refuse.
      change.remove(Place::inbound, name);
      lines.push_back("already taken: " + inbound->path() + "/" + name +
                      " is the table taken last; removed");
      continue;
    } else if (!(f = split_signed(bytes, reason)))
      ;
    else if (f->kind != SignedFile::Kind::table)
      reason = "a member's standings, not the hub's table";
    else if (!(*f->from == s.hub))
      reason = "from " + f->from->text() + ", not the league's hub " + s.hub.text();
    else if (!signature_holds(*f, s.hub_key))
      reason = "the signature does not match the hub's key (forged, or the hub's key changed)";
    else if (!(t = read_table(f->body, reason)))
      ;
    else if (t->league != s.league)
      reason = "a table of the league " + t->league + ", not " + s.league;
    // `t` is filled by the last test but one, so an empty `t` means an earlier refusal; a filled
    // one with a reason is a table of another league.
    if (!t || !reason.empty()) {
      o.out += refuse(*inbound, name, reason, *b.dir);
      o.status = DONE_WITH_FINDINGS;
      continue;
    }
    sound.push_back({name, std::move(bytes), std::move(*t)});
  }
  // Season counts before sequence, so season 2 sequence 9 comes before season 3 sequence 1. Equal
  // pairs keep the order they were listed in, and the loop below refuses the second as a replay.
  // Inside the lambda `b` is an Arrived and hides the Board.
  std::stable_sort(sound.begin(), sound.end(), [](const Arrived& a, const Arrived& b) {
    return std::pair(a.table.season, a.table.sequence) <
           std::pair(b.table.season, b.table.sequence);
  });
  const std::string before = taken_bytes;
  // `taken` moves on with each table accepted, so the next is judged against it. With 3/7
  // (season/sequence) taken and 3/8, 3/9 and 4/1 waiting, all three are accepted and removed, and
  // the bytes of 4/1 alone are written. The sequence is compared within one season, so a new
  // season may start again at a low number.
  for (Arrived& a : sound) {
    const unsigned season = current_season(s, taken);
    std::string reason;
    if (a.table.season < season)
      reason = "season " + std::to_string(a.table.season) + " is over (this board is in season " +
               std::to_string(season) + ")";
    else if (taken && a.table.season == taken->season && a.table.sequence <= taken->sequence)
      reason = "sequence " + std::to_string(a.table.sequence) + " is not newer than " +
               std::to_string(taken->sequence) + ", the last taken: a replay";
    if (!reason.empty()) {
      o.out += refuse(*inbound, a.name, reason, *b.dir);
      o.status = DONE_WITH_FINDINGS;
      continue;
    }
    change.remove(Place::inbound, a.name);
    lines.push_back("league table taken: season " + std::to_string(a.table.season) + ", sequence " +
                    std::to_string(a.table.sequence) + ", " + std::to_string(a.table.players) +
                    " players on " + std::to_string(a.table.boards) + " boards");
    taken = std::move(a.table);
    taken_bytes = std::move(a.bytes);
  }
  // LEAGUE.TBL and LEAGUE.HS change together, and the files taken leave the inbound with
  // them: all or nothing.
  if (taken_bytes != before) change.replace(Place::league, TABLE_FILE, taken_bytes);
  const std::string hs = hs_bytes(s, taken);
  std::string now;
  // Compared on its own, not just when a table was taken: the file may be missing or damaged, or
  // the settings may have changed, and a run with no new table then repairs it. If nothing differs
  // and no file is removed, the change is empty and make_change returns at once.
  const bool hs_new =
      b.dir->read(STANDINGS_FILE, MAX_FILE_BYTES, now) != Dir::Read::ok || now != hs;
  if (hs_new) change.replace(Place::league, STANDINGS_FILE, hs);
  if (std::string e = make_change(*b.dir, places_of(*b.dir, s.mailer), change, wait_ms);
      !e.empty()) {
    // The last good table stays; the files wait in the inbound for the next run.
    log_line(*b.dir, "league table not taken: " + e);
    return failure(FILE_ERROR, e);
  }
  for (const std::string& line : lines) {
    log_line(*b.dir, line);
    o.out += line + "\n";
  }
  if (hs_new) o.out += std::string(STANDINGS_FILE) + " written\n";
  return o;
}

// Receives first, so that the standings go out with the season of a table that has just arrived.
// Each half opens the board and takes the lock for itself.
Outcome run(const std::string& path, int wait_ms) {
  Outcome in = receive(path, wait_ms);
  if (in.status == FILE_ERROR || in.status == BUSY) return in;
  Outcome out = send(path, wait_ms);
  out.out = in.out + out.out;
  out.err = in.err + out.err;
  // A failure or finding of send outranks that of receive: findings in receive followed by a plain
  // DONE in send give DONE_WITH_FINDINGS.
  if (out.status == DONE) out.status = in.status;
  return out;
}

// Not purely a reading check: opening the board finishes a leftover change and removes temporary
// files, and the report lists that under `finished`.
void check_league(const std::string& path, int wait_ms, sysop::CheckReport& report) {
  std::string error;
  const auto first = Dir::open(path, error);
  const auto there = [&](const char* name) {
    // A link or folder at the name counts as there too, so a damaged league directory is checked
    // rather than taken for one in no league. `first` is dereferenced here, so the test below has
    // to look at it before calling this.
    return first->door().exists(name) || !first->door().not_regular(name).empty();
  };
  if (!first || !(there(MEMBER_FILE) || there(KEY_FILE) || there(INTENT_FILE))) return;
  using sysop::Severity;
  const auto add = [&](Severity severity, const char* file, const std::string& text) {
    report.findings.push_back({severity, file, 0, text});
  };
  Board b;
  Outcome failed;
  if (!b.open(path, wait_ms, failed)) {
    // Undoes what failure adds: the closing LF and the 8 characters of "korvaq: ". For a text with
    // nothing but LFs npos + 1 wraps to 0 and leaves it empty.
    std::string why = failed.err.substr(0, failed.err.find_last_not_of('\n') + 1);
    if (why.rfind("korvaq: ", 0) == 0) why.erase(0, 8);
    // A held lock passes by itself, so it is a warning on the lock file; other failures are errors
    // on the settings file.
    add(failed.status == BUSY ? Severity::warning : Severity::error,
        failed.status == BUSY ? LOCK_FILE : MEMBER_FILE, why + ": the league's files not checked");
    return;
  }
  if (!b.notes.empty())
    report.finished +=
        (report.finished.empty() ? "" : "\n") + b.notes.substr(0, b.notes.size() - 1);
  const MemberSettings& s = *b.settings;

  // The secret key: the board's own, readable by the door directory's owner alone.
  struct stat key {
  }, folder{};
  // One finding at most comes from this chain, the first that applies. A link is not followed, so
  // the owner and mode tested are those of the entry itself.
  if (fstatat(b.dir->fd(), KEY_FILE, &key, AT_SYMLINK_NOFOLLOW) != 0) {
    add(Severity::error, KEY_FILE,
        "missing: the board cannot sign its standings (korvaq league new-key makes a key; "
        "give the coordinator its public key)");
  } else if (const std::string e = b.dir->door().not_regular(KEY_FILE); !e.empty()) {
    add(Severity::error, KEY_FILE, e);
  } else if (fstat(b.dir->fd(), &folder) == 0 && key.st_uid != folder.st_uid) {
    add(Severity::error, KEY_FILE,
        "owned by user " + std::to_string(key.st_uid) + ", not by the door directory's owner (" +
            std::to_string(folder.st_uid) + "): chown it");
  } else if ((key.st_mode & 077) != 0) {
    // Mode 0640 leaves 040 under the mask and is shown as "640"; 0600 and 0400 leave 0 and go on
    // to the next test.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", unsigned(key.st_mode & 0777));
    add(Severity::error, KEY_FILE,
        std::string("mode ") + mode +
            ": others may read the secret key; chmod 600 it (and make a new key if others did "
            "read it)");
  } else if (!read_key(*b.dir, error)) {
    add(Severity::error, KEY_FILE, error);
  }

  // The standings the door shows: what the last table taken holds.
  std::string bytes;
  const std::optional<Table> taken = taken_table(*b.dir, s);
  // No table at all is normal before the first one arrives; the finding is for a file that is
  // there but that taken_table does not accept.
  if (b.dir->read(TABLE_FILE, MAX_FILE_BYTES, bytes) != Dir::Read::missing && !taken)
    add(Severity::error, TABLE_FILE,
        "not a table signed with the hub's key: the next table taken replaces it");
  const Dir::Read shown = b.dir->read(STANDINGS_FILE, MAX_FILE_BYTES, bytes);
  // The same comparison as in receive, so what is reported here is what receive writes anew. With
  // no usable table the file is expected to hold empty standings.
  if (shown != Dir::Read::ok || bytes != hs_bytes(s, taken))
    add(Severity::error, STANDINGS_FILE,
        std::string(shown == Dir::Read::missing ? "missing" : "not what LEAGUE.TBL holds") +
            ": korvaq league receive writes it anew");
}

Outcome bulletin(const std::string& path, const std::string& format, bool cp437) {
  if (format != "text" && format != "ansi" && format != "html" && format != "json")
    return failure(FILE_ERROR, "--format is text, ansi, html or json");
  std::string error;
  const auto dir = Dir::open(path, error);
  if (!dir) return failure(FILE_ERROR, error);
  const auto s = read_member(*dir, error);
  if (!s) return failure(FILE_ERROR, error);
  Table t;
  if (auto taken = taken_table(*dir, *s)) {
    t = std::move(*taken);
  } else {
    // Before a first table the bulletin still comes out, with the league's name and season from
    // the settings and no standings in it.
    t.league = s->league;
    t.season = s->season;
  }
  return {DONE, bulletin_text(t, format, cp437), ""};
}

}  // namespace league
