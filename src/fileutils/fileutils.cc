#include "fileutils/fileutils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "fileutils/protected_files.h"

namespace vantry::fileutils {
namespace {

// Retries a system call that a signal interrupted.
template <typename F>
auto retryEintr(F f) {
  for (;;) {
    auto r = f();
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // out may not be cut back below this length by ".."
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      while (r < n && path[r] != '/') out.push_back(path[r++]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string SlashClean(std::string_view path) {
  if (path.empty() || path[0] != '/') {
    std::string rooted;
    rooted.reserve(path.size() + 1);
    rooted.push_back('/');
    rooted.append(path);
    return CleanPath(rooted);
  }
  return CleanPath(path);
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? std::string() : CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined;
  joined.reserve(a.size() + 1 + b.size());
  joined.append(a).push_back('/');
  joined.append(b);
  return CleanPath(joined);
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string DirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(path.substr(0, slash + 1));
}

Status MkdirAll(const std::string& path, mode_t perm) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    if (ProtectedFiles::Process().Holds(st)) return ProtectedFileError("mkdir", path);
    return Status::FromErrno(ENOTDIR, "mkdir", path);
  }
  // Make the parent first; a trailing run of slashes belongs to this element.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    Status parent = MkdirAll(path.substr(0, slash), perm);
    if (!parent.ok()) return parent;
  }
  if (::mkdir(path.c_str(), perm) != 0) {
    const int err = errno;
    // Someone else may have made it meanwhile, or the path ends in "." or "..".
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Status::FromErrno(err, "mkdir", path);
  }
  return {};
}

namespace {

// Removes the entry name of the directory dirfd (the tree below it too), never following links.
// path is only for messages.
Status removeAt(int dirfd, const char* name, const std::string& path) {
  if (::unlinkat(dirfd, name, 0) == 0) return {};
  int err = errno;
  if (err == ENOENT) return {};
  if (err != EISDIR && err != EPERM && err != EACCES) {
    return Status::FromErrno(err, "unlinkat", path);
  }
  // It may be a directory (Linux says EISDIR; some file systems EPERM).
  const int fd = retryEintr(
      [&] { return ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) {
    if (errno == ENOENT) return {};
    // Not a directory after all: the unlink's failure is the one to report.
    if (errno == ENOTDIR || errno == ELOOP) return Status::FromErrno(err, "unlinkat", path);
    return Status::FromErrno(errno, "open", path);
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int e = errno;
    ::close(fd);
    return Status::FromErrno(e, "fdopendir", path);
  }
  Status first;
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      if (errno != 0 && first.ok()) first = Status::FromErrno(errno, "readdir", path);
      break;
    }
    const std::string_view child(ent->d_name);
    if (child == "." || child == "..") continue;
    std::string child_path = path;
    child_path.append("/").append(child);
    Status s = removeAt(::dirfd(dir), ent->d_name, child_path);
    if (!s.ok() && first.ok()) first = std::move(s);
  }
  ::closedir(dir);
  if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
    if (first.ok()) first = Status::FromErrno(errno, "unlinkat", path);
  }
  return first;
}

}  // namespace

Status GuardServerFiles(std::string_view op, const std::string& path) {
  const ProtectedFiles& own = ProtectedFiles::Process();
  if (own.empty()) return {};
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (own.Encloses(st)) {
    return Status(std::error_code(EACCES, std::generic_category()),
                  std::string(op) + " " + path + ": holds one of the server's own files");
  }
  // A symbolic link is judged by what it leads to, as every other route judges it.
  if (own.HoldsEntry(AT_FDCWD, path.c_str(), st)) return ProtectedFileError(op, path);
  return {};
}

Status RemoveAll(const std::string& path) {
  if (path.empty()) return {};
  // Remove through the parent's descriptor so that no component is resolved twice.
  const std::string clean = CleanPath(path);
  const std::string parent = DirName(clean);
  const std::string base = BaseName(clean);
  if (base == "." || base == ".." || base == "/") return Status::FromErrno(EINVAL, "remove", path);
  if (Status s = GuardServerFiles("remove", clean); !s.ok()) return s;
  const int pfd =
      retryEintr([&] { return ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (pfd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return Status::FromErrno(errno, "open", parent);
  }
  Status s = removeAt(pfd, base.c_str(), clean);
  ::close(pfd);
  return s;
}

}  // namespace vantry::fileutils
