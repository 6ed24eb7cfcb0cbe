// Dir: the FileSystem of one scope directory of the server.
//
// A Dir is a plain value holding the directory's path (absolute, or relative to the working
// directory; empty stands for the working directory). It holds no handle and never changes, so
// it may be copied and used from any number of threads.
//
// Every name is resolved lexically below the scope: "..", however deep, never climbs above it.
// Symbolic links inside the scope are followed by the operations, so a link may lead out; that
// is the owner's choice when placing it. The failures that Dir makes itself are:
//   - a name holding a NUL character: "not found" (ENOENT);
//   - removing or renaming the scope's root, copying from or onto it, or copying a path onto
//     itself: "invalid argument" (EINVAL).
// The server's own files (fileutils/protected_files.h) are out of reach by any name: every operation
// takes them for missing, a copy of a directory leaves them out, and a directory that holds one
// is neither renamed nor removed ("permission denied").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fileutils/file_system.h"

namespace vantry::fileutils {

class Dir final : public FileSystem {
 public:
  Dir() = default;
  explicit Dir(std::string dir) : dir_(std::move(dir)) {}

  Status Copy(std::string_view source, std::string_view target,
              const CopyFilter& keep = {}) const override;
  Status Mkdir(std::string_view name, mode_t perm) const override;
  Result<FileHandle> OpenFile(std::string_view name, int flags, mode_t perm) const override;
  Status RemoveAll(std::string_view name) const override;
  Status Rename(std::string_view old_name, std::string_view new_name) const override;
  Result<FileInfo> Stat(std::string_view name) const override;

  // The directory text as given.
  const std::string& String() const { return dir_; }

  // The real path of a name: the scope joined with the rooted, cleaned name; none for a name
  // that is refused (one holding a NUL character).
  std::optional<std::string> Resolve(std::string_view name) const;
  // The scope's root, cleaned.
  std::string Root() const;

 private:
  std::string dir_;
};

}  // namespace vantry::fileutils
