// Whether this process may write a file: asked of the kernel for the user the process runs
// as, so root is told no only where root is refused too (a read-only mount, an immutable
// file).
#pragma once
#include <string>

namespace host {

// A path as the folder it names a file in and the file's own name: "." for a bare name,
// "/" for a name at the root.
struct PathParts {
  std::string folder, leaf;
};
PathParts split_path(const std::string& path);

// Empty when the file at `path` can be written (a directory: files made and replaced in
// it), or, when there is none, made in its directory; else why not, for the sysop.
std::string why_not_writable(const std::string& path);

// What stands at `path` when it is neither a regular file nor nothing: "a directory", "a
// named pipe", "a device", "a socket", or, following links, "a link to nothing" (not
// following them, a link is never named: a name holding a link is replaced itself). Empty
// for a regular file or no file at all.
std::string kind_if_not_regular(const std::string& path, bool follow_links);

}  // namespace host
