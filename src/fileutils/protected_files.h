// ProtectedFiles: the files that the server keeps for itself (its database, the configuration
// file in use, the log file and its rotated backups), which no file route shows, changes or
// removes, for any account. They may well lie inside a scope (with the defaults the database
// lies in the scope "." of every new account), and the database holds the token-signing key.
//
// A file is known by its device and inode, so every name of it counts alike: its own path, a
// hard link, a symbolic link that leads to it. The directories above each file are noted too, so
// that a directory holding one is not moved or removed with it.
//
// There is one set per process. The command-line program fills it at start (the rotating log
// adds the files it makes later, WriteFile each upload's temporary file while it is written); the
// file primitives of fileutils consult it on every stat, open and directory read, so no route can
// forget to. The checks take the stat results that their callers make anyway, and cost nothing at
// all while the set is empty; otherwise a check is a shared lock and a scan of the few entries.
// Any thread may use it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/mutex.h"
#include "base/status.h"

namespace vantry {

class ProtectedFiles {
 public:
  // The set of this process.
  static ProtectedFiles& Process();

  // Adds the file that path names (links followed) and every directory above it. A path that
  // cannot be stated adds nothing and gives the failure.
  Status Add(const std::string& path) EXCLUDES(mu_);
  // Adds the file open as fd and every directory above path, the name it was opened by. The
  // identity is the descriptor's, whatever path names by now. Fails, adding nothing, where fd or
  // path's directory cannot be stated.
  Status AddOpenFile(int fd, const std::string& path) EXCLUDES(mu_);
  // Forgets the file with this identity. Called once the file is removed, so that a new file
  // that the system gives the same inode is not mistaken for it.
  void Remove(dev_t dev, ino_t ino) EXCLUDES(mu_);

  // Whether a stat result is one of the files.
  bool Holds(const struct stat& st) const EXCLUDES(mu_);
  // Whether a directory entry, given its own stat (links not followed), is one of the files or a
  // symbolic link that leads to one; only a link's target costs a stat. name is taken relative
  // to the directory dirfd (AT_FDCWD for a path of its own).
  bool HoldsEntry(int dirfd, const char* name, const struct stat& own_st) const EXCLUDES(mu_);
  // Whether a stat result is a directory above one of the files, however deep.
  bool Encloses(const struct stat& st) const EXCLUDES(mu_);
  // Whether a directory entry whose inode number (d_ino) is ino may be one of the files; a false
  // answer needs no stat to be sure (a directory entry's d_ino is its file's st_ino).
  bool MayHold(ino_t ino) const EXCLUDES(mu_);

  bool empty() const { return size_.load(std::memory_order_acquire) == 0; }

 private:
  struct ID {
    dev_t dev;
    ino_t ino;
    bool operator==(const ID&) const = default;
  };
  struct Entry {
    ID file;
    std::vector<ID> dirs;  // from the file's own directory up to "/"
  };

  // real_dir (an absolute path without symbolic links) and every directory above it.
  static std::vector<ID> directoriesUp(std::string real_dir);
  void insert(Entry entry) EXCLUDES(mu_);

  mutable SharedMutex mu_;
  // The server's files and the uploads under way, a handful: a linear scan is the fastest test.
  std::vector<Entry> entries_ GUARDED_BY(mu_);
  std::atomic<size_t> size_{0};
};

// The failure of an operation refused because it met one of the server's files. It compares
// equal to "not found" (std::errc::no_such_file_or_directory) wherever that is tested, so every
// route answers as for a missing file; code() == ErrProtectedFile tells it apart where a caller
// must (a listing leaves such an entry out instead of failing on it).
const std::error_category& protected_file_category() noexcept;
inline const std::error_code ErrProtectedFile(1, protected_file_category());

// "op path: one of the server's own files", of the kind ErrProtectedFile.
Status ProtectedFileError(std::string_view op, std::string_view path);

}  // namespace vantry
