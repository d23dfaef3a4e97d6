// korvaq league ...: the league's command line, dispatched from korvaq.
#pragma once

namespace league {

// argv[0] is "league"; the exit status, or -1 for a command line that is not one (korvaq
// then prints its usage).
int league_main(int argc, char** argv);

// The usage lines of the league's commands.
extern const char* const LEAGUE_USAGE;

}  // namespace league
