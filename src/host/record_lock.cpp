/*
 * Describes a byte range as a struct flock for fcntl and sorts the result into the caller's terms.
 */
#include "host/record_lock.h"

#include <fcntl.h>

#include <cerrno>

namespace host {

namespace {

struct flock range_of(short type, uint64_t offset, uint64_t length) {
  // Zero-filled because the F_OFD_ commands demand an l_pid of 0.
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = off_t(offset);
  // A length of 0 reaches to the end of the file, however far it grows.
  range.l_len = off_t(length);
  return range;
}

}  // namespace

RangeLock lock_range(int fd, uint64_t offset, uint64_t length, bool exclusive) {
  struct flock range = range_of(exclusive ? F_WRLCK : F_RDLCK, offset, length);
  if (fcntl(fd, F_OFD_SETLK, &range) == 0) return RangeLock::locked;
  return errno == EAGAIN || errno == EACCES ? RangeLock::busy : RangeLock::failed;
}

bool unlock_range(int fd, uint64_t offset, uint64_t length) {
  struct flock range = range_of(F_UNLCK, offset, length);
  return fcntl(fd, F_OFD_SETLK, &range) == 0;
}

}  // namespace host
