// What the door is doing for its caller, in a few words ("at the main menu"), for the list
// of running doors that `korva --attach` shows.
#pragma once
#include "console/console_state.h"

// Kept in ConsoleState, so a fresh record is the opening screen's.
inline const char*& door_activity = console.activity;

// Sets the activity for a scope (a chat, a shell) and puts the one before back after it.
class ActivityScope {
 public:
  explicit ActivityScope(const char* what) : before_(door_activity) { door_activity = what; }
  ~ActivityScope() { door_activity = before_; }
  ActivityScope(const ActivityScope&) = delete;
  ActivityScope& operator=(const ActivityScope&) = delete;

 private:
  const char* before_;
};
