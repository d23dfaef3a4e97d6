// The session: the two entry points that bracket a door run, and what happens once at its
// start (the drop file read, the event limit applied) and at its end (the files written
// back, the exit message).
#pragma once

// Opens the door library: reads the drop file, sets up the hardware and the status area.
// Absent words are nullptr or "". Ends the process (ProcessExit) with code 1 on failure.
void door_init(char* dropfile_path, const char* second_word, const char* third_word);
// Closes it: writes PCBOARD.SYS back, shows the exit message, restores the hardware.
void door_exit();

// The BBS event limit: the caller's time cut to what is left before the event (with a
// warning), and the drop file's credit minutes taken as the start's.
void apply_event_limit();

// The five exit messages, by ExitReason (entry 0 is replaced by exit_message).
extern const char* const exit_messages[5];
