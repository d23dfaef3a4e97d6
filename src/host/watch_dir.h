// Where a door's watch socket lives, and who may reach it. Each user's doors put their
// sockets in one directory, <base>/korva-<uid>, that only that user can open (mode 0700,
// owned by the user, not a link); <base> is $KORVA_ATTACH_DIR, else /tmp. Both sides also
// check the credentials of the process at the other end (SO_PEERCRED): a door takes
// watchers of its own user and root; a watcher takes only a door of the directory's owner.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace host::watch {

std::string base_dir();
std::string user_dir(uid_t uid);
// Makes the directory of `uid` if it is missing, then checks it as check_dir does.
bool make_dir(const std::string& dir, uid_t uid, std::string& error);
// A real directory owned by `uid` that nobody else can open.
bool check_dir(const std::string& dir, uid_t uid, std::string& error);

// The socket of the door `pid` on `node` ("1", or "local" when there is none) in `dir`.
std::string socket_path(const std::string& dir, const std::string& node, pid_t pid);
// The sockets in `dir` (full paths, sorted). With `sweep`, sockets nobody listens on any
// more (a door that crashed or was killed) are removed instead of listed.
std::vector<std::string> list_sockets(const std::string& dir, bool sweep);
// The user directories a watcher of uid `watcher` may look in: its own, and every user's
// for root. Each with the uid that owns it.
std::vector<std::pair<std::string, uid_t>> dirs_for(uid_t watcher);

// The credentials of the process at the other end of a connected Unix socket.
bool peer_credentials(int fd, uid_t& uid, pid_t& pid);
// Whether a door running as `door_uid` lets a process of `peer_uid` watch it.
bool may_watch(uid_t door_uid, uid_t peer_uid);
// Connects to a door's socket, non-blocking and close-on-exec, and checks that the door
// runs as `door_uid`; -1 (and why in `error`) otherwise, with `busy` (when given) set when
// a door listens there but takes no more connections now.
int connect_door(const std::string& path, uid_t door_uid, std::string& error,
                 pid_t* door_pid = nullptr, bool* busy = nullptr);

}  // namespace host::watch
