// What the door is doing for its caller, in a few words ("at the main menu"), for the list
// of running doors that `korva --attach` shows.
#pragma once

extern const char* door_activity;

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
