/*
 * Answers questions about a path with text: empty means no objection, anything else is the reason
 * to show. Nothing is opened or created, so an answer holds only for the moment of asking.
 */
#include "host/writable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

namespace {

std::string why_not(const std::string& path, bool directory) {
  // Making a name in a directory takes search permission as well as write.
  const int mode = directory ? W_OK | X_OK : W_OK;
  if (faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0) return {};
  return std::strerror(errno);
}

}  // namespace

PathParts split_path(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string why_not_writable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return why_not(path, S_ISDIR(st.st_mode));
  if (errno != ENOENT) return std::strerror(errno);
  return why_not(split_path(path).folder, true);
}

std::string kind_if_not_regular(const std::string& path, bool follow_links) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {};
  // On success stat overwrites st with the target's data, so a link still seen below means links
  // were not followed.
  if (follow_links && S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0)
    return "a link to nothing";
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a named pipe";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  return "not a plain file";
}

}  // namespace host
