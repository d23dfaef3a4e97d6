// `korva --attach`: the doors running on this machine that the user may watch, and
// watching one from the terminal the command runs in. The door's screen is drawn as the
// sysop's terminal draws it (sysop_terminal.h) and the keys typed go to the door as the
// sysop's keyboard, except DETACH_KEY, which ends the watch and leaves the call running.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/watch_protocol.h"

namespace host {

struct RunningDoor {
  std::string path;  // its socket
  uid_t uid = 0;
  pid_t pid = 0;
  bool answered = false;  // false: it did not say what it is doing in time
  watch::DoorInfo info;
};

constexpr uint8_t DETACH_KEY = 0x1D;  // Ctrl-]
constexpr char DETACH_KEY_NAME[] = "Ctrl-]";

// How long the whole listing waits for the doors' answers, however many there are.
constexpr int LIST_DEADLINE_MS = 1500;

// The doors in the directories this user may look in (sockets of doors that are gone are
// cleared from the user's own), all asked at once what they are doing; those that have not
// answered when `deadline_ms` has passed are listed as not answering.
// A directory of the user's own that is not safe to use is skipped, and why goes to
// `warning` (when given).
std::vector<RunningDoor> find_doors(int deadline_ms = LIST_DEADLINE_MS,
                                    std::string* warning = nullptr);
// The table `korva --attach` prints.
std::string door_table(const std::vector<RunningDoor>& doors, bool with_user);
// The door `which` names: a node number, or pid:PID. nullptr, and why in `error`, when
// none or more than one fits.
const RunningDoor* choose_door(const std::vector<RunningDoor>& doors, const std::string& which,
                               std::string& error);

// `korva --attach` (empty `which`: the list) and `korva --attach=WHICH`; the exit code.
int attach_main(const std::string& which);

}  // namespace host
