// Whether this process may write a file: asked of the kernel for the user the process runs
// as, so root is told no only where root is refused too (a read-only mount, an immutable
// file).
#pragma once
#include <string>

namespace host {

// Empty when the file at `path` can be written (a directory: files made and replaced in
// it), or, when there is none, made in its directory; else why not, for the sysop.
std::string why_not_writable(const std::string& path);

}  // namespace host
