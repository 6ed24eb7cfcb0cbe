// FileSystem: the files of one account, addressed by virtual paths ("/a/b", rooted at the
// account's scope) and confined to that scope.
//
// Implementations hold no mutable state; any number of threads may use one at once. Every
// failure is a Status whose code is the platform's errno kind (generic category), so callers map
// "not found", "permission denied", "already exists" and "invalid argument" the same way for
// every implementation.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "base/status.h"
#include "fileutils/copy.h"
#include "fileutils/file.h"

namespace vantry::fileutils {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Copies a file, or a directory with everything below it, from source to target; below a
  // directory, the entries that keep refuses are left out (see CopyDir).
  virtual Status Copy(std::string_view source, std::string_view target,
                      const CopyFilter& keep = {}) const = 0;
  // Creates the directory and every missing parent with perm (less the umask); an existing
  // directory is no failure.
  virtual Status Mkdir(std::string_view name, mode_t perm) const = 0;
  // Opens a file or directory; flags as for open(2) (O_RDONLY, O_WRONLY, O_RDWR, O_CREAT,
  // O_EXCL, O_TRUNC, O_APPEND), perm for a file that it creates. The handle's path() is the
  // file's real path, as the operating system resolves it.
  virtual Result<FileHandle> OpenFile(std::string_view name, int flags, mode_t perm) const = 0;
  // Removes the path and everything below it; a missing path is no failure.
  virtual Status RemoveAll(std::string_view name) const = 0;
  // Renames old_name to new_name, as the operating system does.
  virtual Status Rename(std::string_view old_name, std::string_view new_name) const = 0;
  // The information of the path, symbolic links followed.
  virtual Result<FileInfo> Stat(std::string_view name) const = 0;
};

}  // namespace vantry::fileutils
