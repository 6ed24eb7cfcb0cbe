// Copies of one file or of a whole tree between real paths of the server.
//
// Plain functions; any thread may call them. Symbolic links met inside a tree are copied as what
// they point to.
#pragma once

#include <functional>
#include <string>

#include "base/status.h"

namespace vantry::fileutils {

// Copies the content of source (links followed) into target, creating target's missing parent
// directories (0776 less the umask) and target itself (0666 less the umask) or emptying it when
// it exists; then gives target the permission bits of source (set-user-ID, set-group-ID and
// sticky included). On failure the target may stay, created and partly written.
Status CopyFile(const std::string& source, const std::string& target);

// Decides whether an entry below a copied directory, named by its path relative to that
// directory ("sub/a.txt"), is copied; a directory that it refuses is left out with everything
// below it. An empty filter copies everything.
using CopyFilter = std::function<bool(const std::string& relative_path)>;

// Copies the directory source with everything below it to target, which is created with its
// missing parents and the permission bits of source. Entries that keep refuses are left out, and
// so are the server's own files (fileutils/protected_files.h) and links to them. A failing entry does
// not stop the copy: every failure is collected and the one error returned holds each failure's
// text followed by a line feed, in the order they happened; a directory whose path grows too
// long to name (PATH_MAX) is such a failure. A copy into a directory below source itself skips
// that directory, so it ends.
Status CopyDir(const std::string& source, const std::string& target, const CopyFilter& keep = {});

}  // namespace vantry::fileutils
