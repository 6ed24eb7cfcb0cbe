// Pieces that both generators share: the private preview directory, path joining, and the
// removal of a public directory.
#pragma once

#include <string>
#include <string_view>

#include "core/mutex.h"
#include "core/status.h"

namespace vantry::staticgen {

// The directory that preview builds write into: made in the system's temporary directory, private
// to the server's user, on the first call that succeeds, and kept (never removed) for the rest of
// the process. Safe for concurrent use; the directory is made at most once.
class PreviewDir {
 public:
  // The directory's path; on failure the error, and the next call tries again.
  Result<std::string> Get() EXCLUDES(mu_);

 private:
  Mutex mu_;
  std::string path_ GUARDED_BY(mu_);
};

// a joined with b, cleaned; a relative a gives a relative result ("." and "public" give "public").
std::string JoinPath(std::string_view a, std::string_view b);

// Lexical cleaning: repeated slashes, "." and ".." resolved; a rooted path never climbs above "/".
std::string CleanPath(std::string_view path);

// Removes path and everything below it; failures are ignored.
void RemoveAll(const std::string& path);

}  // namespace vantry::staticgen
