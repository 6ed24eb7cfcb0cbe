// DirChain: the open directories of a walk down a tree, from the walk's top to the directory it
// is in, so that a walk reaches any depth (far beyond what a path can name) in bounded
// descriptors and without recursion.
//
// The kKeptOpen shallowest directories and the current one stay open. Any other one is closed
// on the way down and opened again through ".." on the way up, and taken only when it is still
// the very directory that was left (same device and inode): a tree moved meanwhile cannot lead
// the walk anywhere else. Trees no deeper than kKeptOpen are walked as with a descriptor per
// level. Links are never followed. A chain is used by one thread at a time.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <memory>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace vantry::fileutils {

class DirChain {
 public:
  static constexpr size_t kKeptOpen = 16;

  // The top of the walk will be a directory of base (AT_FDCWD for a path of its own), which the
  // chain uses but does not own.
  explicit DirChain(int base) : base_(base) {}

  // Opens the directory name of the current one (of base while the chain is empty), its last
  // element not followed, and makes it the current one. On failure (from open, with path in the
  // message) the current directory stays.
  Status Enter(const char* name, std::string_view path);
  // Closes the current directory and makes its parent the current one again. True when the
  // parent had been closed and is open afresh, its stream reading from the first entry again;
  // fails when it cannot be opened or is not the directory that was left (path names it in the
  // message), and the chain is then of no further use.
  Result<bool> Leave(std::string_view path);

  bool empty() const { return levels_.empty(); }
  size_t depth() const { return levels_.size(); }
  // The current directory's descriptor (base while the chain is empty) and stream; valid until
  // the next Enter or Leave.
  int fd() const;
  DIR* stream() const { return levels_.empty() ? nullptr : levels_.back().dir.get(); }

 private:
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  struct Level {
    std::unique_ptr<DIR, Closer> dir;  // null while closed
    dev_t dev = 0;                     // known once it was closed
    ino_t ino = 0;
  };

  int base_;
  std::vector<Level> levels_;
};

}  // namespace vantry::fileutils
