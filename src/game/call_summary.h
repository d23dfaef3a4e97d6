// The call as the list of running doors shows it: node, caller, what the door is doing,
// and when it started.
#pragma once
#include "host/watch_protocol.h"

host::watch::DoorInfo summarise_call();
