// A PCBOARD.SYS as a BBS writes it for a test call.
#pragma once
#include <string>

namespace test {

// A new-layout PCBOARD.SYS (144 bytes) for LINE TESTER on COM1 with ANSI, 60 minutes left
// and no event.
std::string pcboard_sys();

}  // namespace test
