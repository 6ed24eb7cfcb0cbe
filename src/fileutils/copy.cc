#include "fileutils/copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "fileutils/file.h"
#include "fileutils/fileutils.h"
#include "fileutils/protected_files.h"

namespace vantry::fileutils {
namespace {

constexpr size_t kCopyBuffer = 128 * 1024;

struct DirEntry {
  std::string name;
  bool is_dir = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Every entry of a directory with its own information (links not followed), but for the
// server's own files and links to them.
Result<std::vector<DirEntry>> readEntries(const std::string& path) {
  Result<FileHandle> dir = FileHandle::Open(path, O_RDONLY | O_DIRECTORY);
  if (!dir.ok()) return dir.status();
  const int dfd = ::fcntl(dir->fd(), F_DUPFD_CLOEXEC, 0);
  if (dfd < 0) return Status::FromErrno(errno, "readdir", path);
  DIR* stream = ::fdopendir(dfd);
  if (stream == nullptr) {
    const int err = errno;
    ::close(dfd);
    return Status::FromErrno(err, "readdir", path);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, ::closedir);
  const ProtectedFiles& own = ProtectedFiles::Process();
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(stream);
    if (ent == nullptr) {
      if (errno != 0) return Status::FromErrno(errno, "readdir", path);
      break;
    }
    const std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(stream), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed while we read
      return Status::FromErrno(errno, "lstat", path + "/" + std::string(name));
    }
    if (own.HoldsEntry(::dirfd(stream), ent->d_name, st)) continue;
    entries.push_back({std::string(name), S_ISDIR(st.st_mode), st.st_dev, st.st_ino});
  }
  return entries;
}

// The permission argument for a new directory like one with the mode word m.
mode_t permOf(uint32_t m) {
  return static_cast<mode_t>(m & mode::kPerm) | ((m & mode::kSetuid) ? S_ISUID : 0) |
         ((m & mode::kSetgid) ? S_ISGID : 0) | ((m & mode::kSticky) ? S_ISVTX : 0);
}

// A directory of a copy under way: its entries, the next one to copy, and where its own paths end
// in the walk's path texts.
struct CopyLevel {
  std::vector<DirEntry> entries;
  size_t next = 0;
  size_t source_len = 0, target_len = 0, rel_len = 0;
  mode_t added = 0;  // owner rights given to the target for the copy only
  bool made = false;
};

// Makes target like source and reads source's entries. A failure to make target or to read
// source is returned. top, when given, receives the information of the target once it exists.
Result<CopyLevel> beginDir(const std::string& source, const std::string& target, struct stat* top) {
  Result<FileInfo> info = StatPath(source);
  if (!info.ok()) return info.status();
  // A source without owner rights (a read-only directory) would give a target that the copy
  // cannot fill: make it writable for the copy and take the added rights back at the end.
  CopyLevel level;
  const mode_t perm = permOf(info->mode);
  level.added = S_IRWXU & ~perm;
  struct stat before;
  level.made = level.added != 0 && ::stat(target.c_str(), &before) != 0;
  if (Status s = MkdirAll(target, level.made ? perm | S_IRWXU : perm); !s.ok()) return s;
  if (top != nullptr && ::stat(target.c_str(), top) != 0) {
    return Status::FromErrno(errno, "stat", target);
  }
  Result<std::vector<DirEntry>> entries = readEntries(source);
  if (!entries.ok()) return entries.status();
  level.entries = std::move(*entries);
  level.source_len = source.size();
  level.target_len = target.size();
  return level;
}

// Takes back the owner rights that only the copy needed.
Status endDir(const std::string& target, const CopyLevel& level) {
  struct stat after;
  if (level.made && ::stat(target.c_str(), &after) == 0 &&
      ::chmod(target.c_str(), (after.st_mode & 07777) & ~level.added) != 0) {
    return Status::FromErrno(errno, "chmod", target);
  }
  return {};
}

// Copies the tree of source into target, depth first with one level of state per directory on
// the way down, not a recursion: those entries that keep allows by their path below source. A
// failure to make the top target or to read source is returned; failures of single entries
// (a directory below that cannot be made or read among them) are appended to failures, one per
// line. The top target is never copied into itself when it lies inside source.
Status copyTree(std::string source, std::string target, const CopyFilter& keep,
                std::string& failures) {
  struct stat top;
  Result<CopyLevel> first = beginDir(source, target, &top);
  if (!first.ok()) return first.status();
  std::vector<CopyLevel> levels;
  levels.push_back(std::move(*first));
  std::string rel;
  for (;;) {
    CopyLevel& level = levels.back();
    source.resize(level.source_len);
    target.resize(level.target_len);
    rel.resize(level.rel_len);
    if (level.next == level.entries.size()) {
      Status s = endDir(target, level);
      levels.pop_back();
      if (levels.empty()) return s;
      if (!s.ok()) failures.append(s.message()).push_back('\n');
      continue;
    }
    const DirEntry& e = level.entries[level.next++];
    source.append("/").append(e.name);
    target.append("/").append(e.name);
    if (!rel.empty()) rel.push_back('/');
    rel.append(e.name);
    if (keep && !keep(rel)) continue;
    Status s;
    if (e.is_dir) {
      if (e.dev == top.st_dev && e.ino == top.st_ino) continue;
      Result<CopyLevel> sub = beginDir(source, target, nullptr);
      if (sub.ok()) {
        sub->rel_len = rel.size();
        levels.push_back(std::move(*sub));
        continue;
      }
      s = sub.status();
    } else {
      s = CopyFile(source, target);
    }
    if (!s.ok()) failures.append(s.message()).push_back('\n');
  }
}

}  // namespace

Status CopyFile(const std::string& source, const std::string& target) {
  // Non-blocking, so that a named pipe cannot hold the copy; it is refused below anyway.
  Result<FileHandle> in = FileHandle::Open(source, O_RDONLY | O_NONBLOCK);
  if (!in.ok()) return in.status();
  struct stat st;
  const bool have_info = ::fstat(in->fd(), &st) == 0;
  if (have_info && S_ISDIR(st.st_mode)) return Status::FromErrno(EISDIR, "read", source);
  // A device or pipe has no end to copy up to (think of /dev/zero behind a link).
  if (have_info && !S_ISREG(st.st_mode)) {
    return Status(std::error_code(EINVAL, std::generic_category()),
                  "copy " + source + ": not a regular file");
  }
  if (Status s = MkdirAll(DirName(target), 0776); !s.ok()) return s;
  Result<FileHandle> out = FileHandle::Open(target, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!out.ok()) return out.status();

  std::unique_ptr<char[]> buf(new char[kCopyBuffer]);
  for (;;) {
    Result<size_t> n = in->Read(buf.get(), kCopyBuffer);
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    if (Status s = out->Write(buf.get(), *n); !s.ok()) return s;
  }
  if (have_info && ::fchmod(out->fd(), st.st_mode & 07777) != 0) {
    return Status::FromErrno(errno, "chmod", target);
  }
  return out->Close();
}

Status CopyDir(const std::string& source, const std::string& target, const CopyFilter& keep) {
  std::string failures;
  if (Status s = copyTree(source, target, keep, failures); !s.ok()) return s;
  if (!failures.empty()) return Status::Error(std::move(failures));
  return {};
}

}  // namespace vantry::fileutils
