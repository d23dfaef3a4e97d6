/*
 * Turns a league command line into one call of a command from league.h and prints what it returns.
 * Options are first collected in a map by letter; each command then takes out the ones it knows,
 * so whatever is left over does not belong to it and the line is refused. A result of -1 means the
 * command line did not fit; otherwise the command's own status is returned.
 */
#include "league/league_cli.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "league/league.h"

namespace league {

const char* const LEAGUE_USAGE =
    "League (korvaq league COMMAND [--dir=DIR] [--wait=SECONDS]; see the league guide):\n"
    "       korvaq league init --league=NAME --address=ZONE:NET/NODE --board=NAME\n"
    "                          --hub=ADDRESS --hub-key=HEX --outbound=DIR --inbound=DIR\n"
    "                          --insecure-inbound=DIR [--zone=N] [--season=N]\n"
    "       korvaq league send | receive | run        (a member board)\n"
    "       korvaq league init-hub --league=NAME --address=ADDRESS --outbound=DIR\n"
    "                          --inbound=DIR --insecure-inbound=DIR [--zone=N] [--season=N]\n"
    "       korvaq league member ADDRESS PUBLIC-KEY    (add a member, or its new key)\n"
    "       korvaq league hub | season                 (the coordinator)\n"
    "       korvaq league key | new-key\n"
    "       korvaq bulletin --league [--format=text|ansi|html|json] [--cp437]\n";

namespace {

int report(const Outcome& o) {
  // Flushed first, so that on a shared terminal the output comes before the error text.
  std::cout << o.out << std::flush;
  std::cerr << o.err;
  return o.status;
}

}  // namespace

int league_main(int argc, char** argv) {
  if (argc < 2) return -1;
  const std::string command = argv[1];
  // The letters are only keys of the map, since the short-option string is empty: h is --hub, not
  // help.
  static const option options[] = {{"dir", required_argument, nullptr, 'd'},
                                   {"wait", required_argument, nullptr, 'w'},
                                   {"league", required_argument, nullptr, 'l'},
                                   {"address", required_argument, nullptr, 'a'},
                                   {"board", required_argument, nullptr, 'b'},
                                   {"hub", required_argument, nullptr, 'h'},
                                   {"hub-key", required_argument, nullptr, 'k'},
                                   {"outbound", required_argument, nullptr, 'o'},
                                   {"inbound", required_argument, nullptr, 'i'},
                                   {"insecure-inbound", required_argument, nullptr, 'n'},
                                   {"zone", required_argument, nullptr, 'z'},
                                   {"season", required_argument, nullptr, 's'},
                                   {nullptr, 0, nullptr, 0}};
  std::map<char, std::string> given;
  // Skips argv[0] and the command in argv[1].
  optind = 2;
  opterr = 1;
  for (int c; (c = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
    if (c == '?' || c == ':') return -1;
    // A repeated option keeps its last value.
    given[char(c)] = optarg ? optarg : "";
  }
  // Only after the loop: getopt_long moves the plain words behind the options as it scans, and
  // optind then marks the first of them.
  const std::vector<std::string> words(argv + optind, argv + argc);
  // Reading an option removes it; a missing one gives an empty string, which the checks on
  // required options refuse.
  const auto take = [&](char c) {
    const auto it = given.find(c);
    std::string v = it == given.end() ? "" : it->second;
    if (it != given.end()) given.erase(it);
    return v;
  };
  const std::string dir = given.count('d') ? take('d') : ".";
  int wait_ms = sysop::LOCK_WAIT_MS;
  if (given.count('w')) {
    const std::string w = take('w');
    char* end = nullptr;
    const double seconds = std::strtod(w.c_str(), &end);
    // Empty text must be tested apart, as strtod then leaves end at the terminator, just as after
    // a full parse. Fractions count: 2.5 becomes 2500 ms.
    if (w.empty() || *end || seconds < 0 || seconds > 3600) {
      std::cerr << "korvaq: --wait is a number of seconds from 0 to 3600\n";
      return -1;
    }
    wait_ms = int(seconds * 1000);
  }
  // The fallback is taken unchecked; a given value must lie in 1 to 999999 with nothing after it.
  // out is set even on failure, so the callers give up then.
  const auto number = [&](char c, unsigned fallback, unsigned& out) {
    if (!given.count(c)) return out = fallback, true;
    const std::string v = take(c);
    char* end = nullptr;
    const unsigned long n = std::strtoul(v.c_str(), &end, 10);
    out = unsigned(n);
    return !v.empty() && !*end && n >= 1 && n <= 999999;
  };
  // The folders binkd is given: whole paths, as its flow files need.
  const auto mailer = [&](Mailer& m, unsigned zone) {
    m.outbound = take('o');
    m.inbound = take('i');
    m.insecure_inbound = take('n');
    for (const std::string* p : {&m.outbound, &m.inbound, &m.insecure_inbound})
      if (p->empty() || (*p)[0] != '/') {
        std::cerr << "korvaq: --outbound, --inbound and --insecure-inbound are whole paths\n";
        return false;
      }
    if (m.inbound == m.insecure_inbound) {
      std::cerr << "korvaq: the secure and the non-secure inbound must be two folders\n";
      return false;
    }
    return number('z', zone, m.zone);
  };
  const auto address = [&](char c, FtnAddress& out) {
    const std::string v = take(c);
    const auto a = parse_address(v);
    if (!a) std::cerr << "korvaq: '" << v << "' is not an FTN address (zone:net/node)\n";
    if (a) out = *a;
    return a.has_value();
  };

  // Stays at -1 if no command below matches, which the last line passes on to the caller.
  Outcome o{-1, "", ""};
  if (command == "init" && words.empty()) {
    MemberSettings s;
    s.league = take('l');
    s.board = take('b');
    if (!fit_name(s.league, MAX_LEAGUE_CHARS) || !fit_name(s.board, MAX_NAME_CHARS)) {
      // The numbers in the message repeat MAX_LEAGUE_CHARS and MAX_NAME_CHARS and must follow
      // them.
      std::cerr << "korvaq: --league is 1 to 40 characters, --board 1 to 25\n";
      return -1;
    }
    if (!address('a', s.address) || !address('h', s.hub) || !from_hex(take('k'), s.hub_key)) {
      std::cerr << "korvaq: --address, --hub and --hub-key (64 hex digits) are needed\n";
      return -1;
    }
    // The address has to be parsed before this, as its zone is the default for --zone, and
    // given.empty() has to come last, once the command's options are all taken.
    if (!mailer(s.mailer, s.address.zone) || !number('s', 1, s.season) || !given.empty()) return -1;
    o = init_member(dir, s);
  } else if (command == "init-hub" && words.empty()) {
    HubSettings s;
    s.league = take('l');
    if (!fit_name(s.league, MAX_LEAGUE_CHARS) || !address('a', s.address) ||
        !mailer(s.mailer, s.address.zone) || !number('s', 1, s.season) || !given.empty())
      return -1;
    o = init_hub(dir, s);
  } else if (!given.empty()) {
    // --dir and --wait are already taken out, and the commands below have no other options.
    return -1;
  } else if (command == "member" && words.size() == 2) {
    o = add_member(dir, words[0], words[1]);
  } else if (words.empty()) {
    if (command == "send") o = send(dir, wait_ms);
    if (command == "receive") o = receive(dir, wait_ms);
    if (command == "run") o = run(dir, wait_ms);
    if (command == "hub") o = hub(dir, wait_ms);
    if (command == "season") o = new_season(dir);
    if (command == "key") o = show_key(dir);
    if (command == "new-key") o = new_key(dir);
  }
  return o.status < 0 ? -1 : report(o);
}

}  // namespace league
