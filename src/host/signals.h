// Host signals during a call. SIGPIPE is ignored, so a write to a caller who is gone fails
// (and drops the carrier) instead of killing the door. SIGHUP is a lost carrier; SIGTERM
// and SIGINT end the call as Ctrl-Break does. The handlers only set flags; the machine
// side (pc/signal_watch.h) acts on them at its next interrupt point, so door_exit always
// runs. The handlers do not restart system calls, so a sleeping machine wakes at once; one
// that was about to sleep when the signal came finds signal_wait_fd() readable.
#pragma once

namespace host {

void install_signal_handlers();
// True once for each kind of signal that arrived since the last call.
bool take_hangup_signal();
bool take_stop_signal();
// Readable while a signal waits to be taken (-1 before the handlers are installed).
int signal_wait_fd();
// For tests and benchmarks: as if the signal had arrived.
void raise_hangup_flag();
void raise_stop_flag();

}  // namespace host
