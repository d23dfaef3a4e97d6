#include "host/writable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

namespace {

std::string why_not(const std::string& path, bool directory) {
  const int mode = directory ? W_OK | X_OK : W_OK;
  if (faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0) return {};
  return std::strerror(errno);
}

}  // namespace

std::string why_not_writable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return why_not(path, S_ISDIR(st.st_mode));
  if (errno != ENOENT) return std::strerror(errno);
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  return why_not(dir, true);
}

}  // namespace host
