// FileInfo (what a stat says about a path) and FileHandle (an open file or directory).
//
// A FileHandle is a move-only owner of one descriptor; one thread uses it at a time. Sizes and
// offsets are 64-bit whatever the platform's word size.
//
// The server's own files (fileutils/protected_files.h) do not exist for these functions: a stat or an
// open that meets one (by any of its names, links followed where the call follows them) fails
// with ErrProtectedFile, which reads as "not found", and a directory read leaves it out.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"

namespace vantry::fileutils {

// The mode word that file records carry: the nine permission bits low, the type and special bits
// high. These values are part of the JSON form that the browser reads.
namespace mode {
inline constexpr uint32_t kDir = 1u << 31;
inline constexpr uint32_t kAppend = 1u << 30;
inline constexpr uint32_t kExclusive = 1u << 29;
inline constexpr uint32_t kTemporary = 1u << 28;
inline constexpr uint32_t kSymlink = 1u << 27;
inline constexpr uint32_t kDevice = 1u << 26;
inline constexpr uint32_t kNamedPipe = 1u << 25;
inline constexpr uint32_t kSocket = 1u << 24;
inline constexpr uint32_t kSetuid = 1u << 23;
inline constexpr uint32_t kSetgid = 1u << 22;
inline constexpr uint32_t kCharDevice = 1u << 21;
inline constexpr uint32_t kSticky = 1u << 20;
inline constexpr uint32_t kPerm = 0777;
}  // namespace mode

// The mode word of a stat's st_mode.
uint32_t ModeFromStat(mode_t st_mode);

struct FileInfo {
  std::string name;  // the base name of the path that was asked for
  int64_t size = 0;
  uint32_t mode = 0;      // see fileutils::mode
  int64_t mtime_sec = 0;  // last modification, seconds since the Unix epoch
  int32_t mtime_nsec = 0;

  bool is_dir() const { return (mode & mode::kDir) != 0; }
  bool is_symlink() const { return (mode & mode::kSymlink) != 0; }
  bool is_regular() const {
    return (mode &
            (mode::kDir | mode::kSymlink | mode::kDevice | mode::kNamedPipe | mode::kSocket)) == 0;
  }
};

// The FileInfo of a stat result; name is given.
FileInfo InfoFromStat(std::string name, const struct stat& st);

// stat (links followed) and lstat (links not followed) of a real path, as FileInfo.
Result<FileInfo> StatPath(const std::string& path);
Result<FileInfo> LstatPath(const std::string& path);

// An open file or directory. Failures carry the errno kind and the path in their message.
class FileHandle {
 public:
  FileHandle() = default;
  // Takes ownership of fd; path is kept for messages and for Stat's name.
  FileHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  // Opens a real path (flags as for open(2); close-on-exec is always added). One of the server's
  // files is refused before anything of it is changed, O_TRUNC included.
  static Result<FileHandle> Open(const std::string& path, int flags, mode_t perm = 0);

  bool is_open() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

  // Reads up to size bytes; 0 means end of file.
  Result<size_t> Read(void* buf, size_t size);
  // Reads into buf until it is full or the file ends; answers the number of bytes read.
  Result<size_t> ReadFull(void* buf, size_t size);
  // Writes all of data (short writes are continued).
  Status Write(const void* data, size_t size);
  Status Write(std::string_view data) { return Write(data.data(), data.size()); }
  // Moves the offset (whence as for lseek) and answers the new offset.
  Result<int64_t> Seek(int64_t offset, int whence);
  // Reads from the current offset to the end of the file. size_hint, when known, saves a stat;
  // regular says that the descriptor is a regular file (then known without the stat): once it
  // gave size_hint bytes, a read that gives less than it asked for is its end.
  Result<std::string> ReadAll(int64_t size_hint = -1, bool regular = false);
  // The information of the open file (links were followed by the open).
  Result<FileInfo> Stat() const;
  // Every entry of an open directory with its own information (links not followed), in the
  // order the system gives them; "." and ".." are left out, and entries that vanish while the
  // directory is read are skipped. The handle's offset is not used.
  Result<std::vector<FileInfo>> ReadDir() const;
  Status Sync();
  Status Truncate(int64_t size);
  // Closes now, reporting a failure of the close (a write may surface only here).
  Status Close();

 private:
  UniqueFd fd_;
  std::string path_;
};

}  // namespace vantry::fileutils
