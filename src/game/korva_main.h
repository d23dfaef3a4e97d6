#pragma once
// The door run for one caller: argv[1] the drop file, argv[2] the optional port word.
// Ends by throwing pc::ProcessExit with the exit code (never returns normally).
[[noreturn]] void korva_main(int argc, char** argv);
void require_ansi();
