// The update a node was killed in the middle of, left in the intent file KORVA.JNL: the
// next holder of the node lock applies it before it reads anything, as the door does.
#pragma once
#include <optional>
#include <string>

#include "game/shared_update.h"
#include "sysop/door_dir.h"

namespace sysop {

// The door directory's shared files as bytes on disk.
struct SharedBytes {
  std::string records;
  std::optional<std::string> index, bulletin;
};

// Applies a pending update to `files` as the door would; what happened, for the sysop
// ("" when there is no intent file).
std::string overlay_pending(const DoorDir& dir, SharedBytes& files);

// With the node lock held: makes `update` all or nothing as the door does: written whole to
// the intent file and synced, applied, the intent file removed. A kill half way leaves it to
// the next node (or korvaq). "" on success, else what failed.
std::string apply_update(const DoorDir& dir, const NodeLock& lock, const SharedUpdate& update);

// With the node lock held: applies a pending update to the files and removes the intent
// file, and the temporary files stopped korvaq runs left; what happened, a line each (""
// when there was nothing to do).
std::string finish_pending(const DoorDir& dir, const NodeLock& lock);

}  // namespace sysop
