#include "fileutils/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>

#include "fileutils/fileutils.h"
#include "fileutils/protected_files.h"

namespace vantry::fileutils {

// The permission bits keep their places, while the type and special bits are moved to the
// program's own positions: a directory with st_mode 040755 becomes kDir | 0755. A regular file
// gets no type bit, which is what is_regular tests for.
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
      // A character device carries both bits, so a test for kDevice alone finds block and
      // character devices alike.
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
    const ssize_t n = ::read(fd_.get(), buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Status::FromErrno(errno, "read", path_);
  }
}

// Read may deliver less than asked for before the end, hence the loop. A result below size
// therefore means that the file ended; on an error the count read so far is lost, though the
// offset has moved.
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
    const ssize_t n = ::write(fd_.get(), p, size);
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
  const off_t r = ::lseek(fd_.get(), static_cast<off_t>(offset), whence);
  if (r < 0) return Status::FromErrno(errno, "seek", path_);
  return static_cast<int64_t>(r);
}

Result<std::string> FileHandle::ReadAll(int64_t size_hint, bool regular) {
  if (size_hint < 0) {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return Status::FromErrno(errno, "stat", path_);
    regular = S_ISREG(st.st_mode);
    size_hint = regular ? static_cast<int64_t>(st.st_size) : 0;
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
      const size_t room = out.size() - used;
      Result<size_t> n = Read(out.data() + used, room);
      if (!n.ok()) return n.status();
      used += *n;
      // A regular file that gave its whole stat size and then less than asked for has ended
      // (files of /proc and /sys, whose size reads as 0, are read until a read gives nothing).
      if (*n == 0 || (regular && size_hint > 0 && used >= static_cast<uint64_t>(size_hint) && *n < room)) break;
    }
    out.resize(used);
  } catch (const std::bad_alloc&) {
    return Status::FromErrno(ENOMEM, "read", path_);
  }
  return out;
}

Result<FileInfo> FileHandle::Stat() const {
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) return Status::FromErrno(errno, "stat", path_);
  return InfoFromStat(BaseName(path_), st);
}

Result<std::vector<FileInfo>> FileHandle::ReadDir() const {
  // The records straight from the system, on our own descriptor: a directory stream would cost
  // a second descriptor, a stat and two fcntl calls on every listing.
  if (::lseek(fd_.get(), 0, SEEK_SET) < 0) return Status::FromErrno(errno, "readdir", path_);
  const ProtectedFiles& own = ProtectedFiles::Process();
  std::vector<FileInfo> entries;
  alignas(8) char buf[16384];
  for (;;) {
    const ssize_t n = ::getdents64(fd_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::FromErrno(errno, "readdir", path_);
    if (n == 0) break;
    for (size_t at = 0; at < static_cast<size_t>(n);) {
      // Read field by field: nothing here assumes the records' alignment.
      unsigned short reclen;
      std::memcpy(&reclen, buf + at + offsetof(struct dirent64, d_reclen), sizeof reclen);
      const char* name_at = buf + at + offsetof(struct dirent64, d_name);
      const std::string_view name(name_at, ::strnlen(name_at, reclen - offsetof(struct dirent64, d_name)));
      at += reclen;
      if (name == "." || name == "..") continue;
      std::string entry(name);
      struct stat st;
      if (::fstatat(fd_.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed while we read
        return Status::FromErrno(errno, "lstat", path_ + "/" + entry);
      }
      if (own.Holds(st)) continue;  // the server's own file, or a hard link to it
      entries.push_back(InfoFromStat(std::move(entry), st));
    }
  }
  return entries;
}

Status FileHandle::Sync() {
  if (::fsync(fd_.get()) != 0) return Status::FromErrno(errno, "sync", path_);
  return {};
}

Status FileHandle::Truncate(int64_t size) {
  if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) {
    return Status::FromErrno(errno, "truncate", path_);
  }
  return {};
}

Status FileHandle::Close() {
  if (!fd_) return {};
  const int fd = fd_.release();
  // Linux frees the descriptor even when close fails, so it is never retried.
  if (::close(fd) != 0 && errno != EINTR) return Status::FromErrno(errno, "close", path_);
  return {};
}

}  // namespace vantry::fileutils
