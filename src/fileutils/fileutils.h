// Path cleaning and the tree helpers that the scoped directory and the copy functions share.
//
// Everything here is a plain function of its arguments and the file system; any thread may call
// it. Paths are slash-separated texts, the only separator of the platforms this program runs on.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/status.h"

namespace vantry::fileutils {

// The rooted, lexically cleaned form of a slash-separated path: a "/" in front when missing,
// repeated slashes merged, "." elements dropped, ".." resolving the element before it and never
// climbing above the root, no trailing slash (except for "/" itself).
std::string SlashClean(std::string_view path);

// Lexical cleaning of any path, rooted or relative. A relative path keeps the ".." elements that
// it cannot resolve; the empty path gives ".".
std::string CleanPath(std::string_view path);

// The cleaned join of two paths (an empty first part stands for nothing, not for the root).
std::string JoinPath(std::string_view a, std::string_view b);

// The last element of a path, trailing slashes ignored: "/" for a path of slashes only, "." for
// the empty path.
std::string BaseName(std::string_view path);

// Everything before the last element, cleaned: "." when there is none.
std::string DirName(std::string_view path);

// Creates path and every missing parent, each with perm (less the umask). An existing directory
// is no failure; an existing non-directory fails with "not a directory" (with ErrProtectedFile
// when it is one of the server's own files); a path too long to name (PATH_MAX) fails with
// "file name too long" and makes nothing.
Status MkdirAll(const std::string& path, mode_t perm);

// Removes path and everything below it, however deep. Symbolic links are removed, never
// followed. A path that does not exist is no failure. What GuardServerFiles refuses is refused with its failure and
// nothing is removed. On any other failure the first error met is returned and what could be
// removed is gone.
Status RemoveAll(const std::string& path);

// Whether the entry that path names (its last element not followed) may be moved, replaced or
// removed: one of the server's own files (fileutils/protected_files.h), a hard link to one or a
// symbolic link leading to one fails with ErrProtectedFile ("not found"); a directory that holds
// one, however deep, with "permission denied". A path that does not exist passes.
Status GuardServerFiles(std::string_view op, const std::string& path);

}  // namespace vantry::fileutils
