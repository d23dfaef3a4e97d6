// Byte-range locks on a host file as DOS record locks map to them: an open-file-description
// lock (F_OFD_SETLK), so it belongs to one open of the file, conflicts between two opens even
// in one process, and goes when that open is closed or its process dies. The door's DOS
// function 5Ch and the sysop's tools both lock through here, so they take the same lock.
#pragma once
#include <cstdint>

namespace host {

enum class RangeLock { locked, busy, failed };

// Locks [offset, offset + length) without waiting; `exclusive` for a write lock (the file
// must be open for writing), else a read lock.
RangeLock lock_range(int fd, uint64_t offset, uint64_t length, bool exclusive);
bool unlock_range(int fd, uint64_t offset, uint64_t length);

}  // namespace host
