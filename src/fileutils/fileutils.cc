#include "fileutils/fileutils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

#include "fileutils/dir_chain.h"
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
  // No such path can be made: fail before making any of its parents.
  if (path.size() >= PATH_MAX) return Status::FromErrno(ENAMETOOLONG, "mkdir", path);
  // Up from the whole path to the first element that exists, then down making the others: a
  // loop, not a recursion per element. A trailing run of slashes belongs to its element.
  std::vector<size_t> missing;  // the ends of the elements to make, the deepest first
  std::string prefix;
  for (size_t end = path.size();;) {
    prefix.assign(path, 0, end);
    struct stat st;
    if (::stat(prefix.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) break;
      if (ProtectedFiles::Process().Holds(st)) return ProtectedFileError("mkdir", prefix);
      return Status::FromErrno(ENOTDIR, "mkdir", prefix);
    }
    missing.push_back(end);
    while (end > 1 && path[end - 1] == '/') --end;
    const size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos || slash == 0) break;
    end = slash;
  }
  for (auto end = missing.rbegin(); end != missing.rend(); ++end) {
    prefix.assign(path, 0, *end);
    if (::mkdir(prefix.c_str(), perm) != 0) {
      const int err = errno;
      // Someone else may have made it meanwhile, or the path ends in "." or "..".
      struct stat st;
      if (::lstat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return Status::FromErrno(err, "mkdir", prefix);
    }
  }
  return {};
}

namespace {

// Removes the entry name of the current directory of chain, never following links: unlinks it,
// or enters it into chain when it is a directory (*entered then tells). A missing entry is no
// failure. path is only for messages.
Status removeOrEnter(DirChain& chain, const char* name, const std::string& path, bool* entered) {
  *entered = false;
  if (::unlinkat(chain.fd(), name, 0) == 0) return {};
  const int err = errno;
  if (err == ENOENT) return {};
  if (err != EISDIR && err != EPERM && err != EACCES) {
    return Status::FromErrno(err, "unlinkat", path);
  }
  // It may be a directory (Linux says EISDIR; some file systems EPERM).
  Status s = chain.Enter(name, path);
  if (s.ok()) {
    *entered = true;
    return {};
  }
  if (s.code() == std::errc::no_such_file_or_directory) return {};
  // Not a directory after all: the unlink's failure is the one to report.
  if (s.code() == std::errc::not_a_directory ||
      s.code() == std::errc::too_many_symbolic_link_levels) {
    return Status::FromErrno(err, "unlinkat", path);
  }
  return s;
}

// Removes the entry name of the directory dirfd with the tree below it, depth first with one
// level of state per directory on the way down (not a recursion, nor a descriptor per level: see
// DirChain). Every failure is met in turn and the first one returned. path is only for messages.
Status removeTree(int dirfd, const std::string& name, std::string path) {
  DirChain chain(dirfd);
  bool entered;
  if (Status s = removeOrEnter(chain, name.c_str(), path, &entered); !s.ok() || !entered) return s;
  struct Level {
    std::string name;  // in its parent
    size_t path_len;
    size_t failures_before;  // when it was entered
    // Entries that stay for a failure; only read again when the stream started over.
    std::vector<std::string> failed;
    bool restarted = false;
  };
  std::vector<Level> levels;
  levels.push_back({name, path.size(), 0, {}, false});
  Status first;
  size_t failures = 0;
  auto fail = [&](Status s) {
    if (first.ok()) first = std::move(s);
    ++failures;
  };
  while (!levels.empty()) {
    Level& level = levels.back();
    errno = 0;
    if (struct dirent* ent = ::readdir(chain.stream())) {
      const std::string child(ent->d_name);  // the stream may close below
      if (child == "." || child == "..") continue;
      if (level.restarted &&
          std::find(level.failed.begin(), level.failed.end(), child) != level.failed.end()) {
        continue;
      }
      path.resize(level.path_len);
      path.append("/").append(child);
      const size_t before = failures;
      if (Status s = removeOrEnter(chain, child.c_str(), path, &entered); !s.ok()) fail(s);
      if (entered) {
        levels.push_back({child, path.size(), before, {}, false});
      } else if (failures != before) {
        level.failed.push_back(child);
      }
      continue;
    }
    // The directory is read to its end: leave it, then remove it.
    const int err = errno;
    path.resize(level.path_len);
    if (err != 0) fail(Status::FromErrno(err, "readdir", path));
    Level done = std::move(level);
    levels.pop_back();
    Result<bool> back =
        chain.Leave(std::string_view(path).substr(0, levels.empty() ? 0 : levels.back().path_len));
    if (!back.ok()) {
      fail(back.status());
      return first;  // lost the way up: nothing above can be finished
    }
    if (*back) levels.back().restarted = true;
    if (::unlinkat(chain.fd(), done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      fail(Status::FromErrno(errno, "unlinkat", path));
    }
    if (!levels.empty() && failures != done.failures_before) {
      levels.back().failed.push_back(std::move(done.name));
    }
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
  Status s = removeTree(pfd, base, clean);
  ::close(pfd);
  return s;
}

}  // namespace vantry::fileutils
