#include "fileutils/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "fileutils/fileutils.h"
#include "fileutils/protected_files.h"

namespace vantry::fileutils {

uint32_t ModeFromStat(mode_t st_mode) {
  uint32_t m = static_cast<uint32_t>(st_mode) & mode::kPerm;
  switch (st_mode & S_IFMT) {
    case S_IFDIR:
      m |= mode::kDir;
      break;
    case S_IFLNK:
      m |= mode::kSymlink;
      break;
    case S_IFBLK:
      m |= mode::kDevice;
      break;
    case S_IFCHR:
      m |= mode::kDevice | mode::kCharDevice;
      break;
    case S_IFIFO:
      m |= mode::kNamedPipe;
      break;
    case S_IFSOCK:
      m |= mode::kSocket;
      break;
    default:
      break;
  }
  if (st_mode & S_ISUID) m |= mode::kSetuid;
  if (st_mode & S_ISGID) m |= mode::kSetgid;
  if (st_mode & S_ISVTX) m |= mode::kSticky;
  return m;
}

FileInfo InfoFromStat(std::string name, const struct stat& st) {
  FileInfo info;
  info.name = std::move(name);
  info.size = static_cast<int64_t>(st.st_size);
  info.mode = ModeFromStat(st.st_mode);
  info.mtime_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
  info.mtime_nsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
  return info;
}

Result<FileInfo> StatPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Status::FromErrno(errno, "stat", path);
  if (ProtectedFiles::Process().Holds(st)) return ProtectedFileError("stat", path);
  return InfoFromStat(BaseName(path), st);
}

Result<FileInfo> LstatPath(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Status::FromErrno(errno, "lstat", path);
  if (ProtectedFiles::Process().Holds(st)) return ProtectedFileError("lstat", path);
  return InfoFromStat(BaseName(path), st);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileHandle> FileHandle::Open(const std::string& path, int flags, mode_t perm) {
  const ProtectedFiles& own = ProtectedFiles::Process();
  // The open must change nothing before it is known not to be one of the server's files (a
  // truncated database is a crash on its next read), so truncation waits for the check.
  const bool guard = !own.empty();
  const bool truncate = guard && (flags & O_TRUNC) != 0;
  if (truncate) flags &= ~O_TRUNC;
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, perm);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Status::FromErrno(errno, "open", path);
  FileHandle file(fd, path);
  if (guard) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return Status::FromErrno(errno, "stat", path);
    if (own.Holds(st)) return ProtectedFileError("open", path);
    // As O_TRUNC would: a regular file opened for writing, nothing else.
    if (truncate && S_ISREG(st.st_mode) && (flags & O_ACCMODE) != O_RDONLY &&
        ::ftruncate(fd, 0) != 0) {
      return Status::FromErrno(errno, "truncate", path);
    }
  }
  return file;
}

Result<size_t> FileHandle::Read(void* buf, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Status::FromErrno(errno, "read", path_);
  }
}

Result<size_t> FileHandle::ReadFull(void* buf, size_t size) {
  char* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < size) {
    Result<size_t> n = Read(p + done, size - done);
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

Status FileHandle::Write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::FromErrno(errno, "write", path_);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Result<int64_t> FileHandle::Seek(int64_t offset, int whence) {
  const off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (r < 0) return Status::FromErrno(errno, "seek", path_);
  return static_cast<int64_t>(r);
}

Result<std::string> FileHandle::ReadAll(int64_t size_hint) {
  if (size_hint < 0) {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Status::FromErrno(errno, "stat", path_);
    size_hint = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
  }
  std::string out;
  try {
    // Room for the expected size and one byte more, so that the second read sees the end at
    // once unless the file grew meanwhile.
    const uint64_t first = static_cast<uint64_t>(size_hint) + 1;
    if (first > out.max_size() / 2) return Status::FromErrno(EFBIG, "read", path_);
    out.resize(first < 512 ? 512 : static_cast<size_t>(first));
    size_t used = 0;
    for (;;) {
      if (used == out.size()) {
        if (out.size() > out.max_size() / 2) return Status::FromErrno(EFBIG, "read", path_);
        out.resize(out.size() * 2);
      }
      Result<size_t> n = Read(out.data() + used, out.size() - used);
      if (!n.ok()) return n.status();
      if (*n == 0) break;
      used += *n;
    }
    out.resize(used);
  } catch (const std::bad_alloc&) {
    return Status::FromErrno(ENOMEM, "read", path_);
  }
  return out;
}

Result<FileInfo> FileHandle::Stat() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Status::FromErrno(errno, "stat", path_);
  return InfoFromStat(BaseName(path_), st);
}

Result<std::vector<FileInfo>> FileHandle::ReadDir() const {
  // The stream gets a descriptor of its own, so that closing it leaves ours open.
  const int dfd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (dfd < 0) return Status::FromErrno(errno, "readdir", path_);
  DIR* dir = ::fdopendir(dfd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(dfd);
    return Status::FromErrno(err, "readdir", path_);
  }
  ::rewinddir(dir);
  const ProtectedFiles& own = ProtectedFiles::Process();
  std::vector<FileInfo> entries;
  Status failure;
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      if (errno != 0) failure = Status::FromErrno(errno, "readdir", path_);
      break;
    }
    const std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed while we read
      std::string entry_path = path_;
      entry_path.append("/").append(name);
      failure = Status::FromErrno(errno, "lstat", entry_path);
      break;
    }
    if (own.Holds(st)) continue;  // the server's own file, or a hard link to it
    entries.push_back(InfoFromStat(std::string(name), st));
  }
  ::closedir(dir);
  if (!failure.ok()) return failure;
  return entries;
}

Status FileHandle::Sync() {
  if (::fsync(fd_) != 0) return Status::FromErrno(errno, "sync", path_);
  return {};
}

Status FileHandle::Truncate(int64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    return Status::FromErrno(errno, "truncate", path_);
  }
  return {};
}

Status FileHandle::Close() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  // Linux frees the descriptor even when close fails, so it is never retried.
  if (::close(fd) != 0 && errno != EINTR) return Status::FromErrno(errno, "close", path_);
  return {};
}

}  // namespace vantry::fileutils
