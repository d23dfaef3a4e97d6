// A league command's change to several files, made all or nothing as the door makes its own
// through KORVA.JNL: every step is first written to the intent file LEAGUE.JNL in the
// league's directory and synced, then made, then LEAGUE.JNL is removed. The next league
// command on the directory, under the league lock and before it reads anything, makes the
// steps of one it finds again: each replaces a whole file, adds a line a flow file lacks or
// removes a file, so making them twice is making them once. One cut short by a kill never
// began and is dropped.
#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "league/league_files.h"

namespace league {

inline constexpr const char* INTENT_FILE = "LEAGUE.JNL";

// Where a step's file lies: below the league's directory, below the folder that holds
// binkd's outbound (the zones' outbounds are beside each other there), or in the secure
// inbound.
enum class Place : char { league = 'd', mail = 'o', inbound = 'i' };

struct Step {
  // copy: the whole file as an earlier replace of the same change wrote its own (`bytes`
  // holds that step's number), so a file sent to many is held once.
  enum class Kind : char { replace = 'W', copy = 'C', add_line = 'L', remove = 'D' };
  Kind kind = Kind::replace;
  Place place = Place::league;
  std::string path;      // folders and the file's name below the place, '/' between
  std::string bytes;     // the whole file (replace) or the line with its LF (add_line)
  unsigned mode = 0644;  // for a file replace makes new
};

struct Intent {
  std::vector<Step> steps;
  void replace(Place p, std::string path, std::string bytes, unsigned mode = 0644);
  void copy(Place p, std::string path, size_t of_step);
  void add_line(Place p, std::string path, std::string line);
  void remove(Place p, std::string path);
};

std::string encode_intent(const Intent& intent);
std::optional<Intent> decode_intent(const std::string& bytes);

// The folders the places stand for (whole paths; empty: the place cannot be reached, and a
// step there fails).
struct Places {
  std::string league, mail, inbound;
};

// Flow files below Place::mail whose busy flags the caller holds; the busy flag of any other
// flow file a step adds a line to is taken for that step.
using HeldFlags = std::set<std::string>;

// With the league lock held: makes the change all or nothing. "" or why not: a failure
// before LEAGUE.JNL is written changes nothing, one after it leaves the rest to the next
// league command.
std::string make_change(const Dir& dir, const Places& places, const Intent& intent, int wait_ms,
                        const HeldFlags& held = {});

// With the league lock held: finishes the change a stopped command left, and removes the
// temporary files stopped commands left in the league's folders. What happened, a line each
// ("" when there was nothing to do); `unfinished` is set when a change is left (it could not
// be made now: the command must not go on).
std::string finish_change(const Dir& dir, const Places& places, int wait_ms, bool& unfinished);

// The temporary files stopped league commands left in `dir` (the league's files' and those
// of its own folders), as names below it.
std::vector<std::string> leftover_temps(const Dir& dir);

}  // namespace league
