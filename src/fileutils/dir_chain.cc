/*
 * Keeps a stack of directory streams in which Enter pushes a child and Leave pops it. Each step
 * opens a single element, a child's name or "..", relative to a descriptor already held, so the
 * length of the whole path never matters.
 */
#include "fileutils/dir_chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vantry::fileutils {
namespace {

// A stream over the directory name of dirfd; null with errno set on failure.
DIR* openStream(int dirfd, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // The close may overwrite errno, which the callers read for their message.
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return dir;
}

}  // namespace

int DirChain::fd() const { return levels_.empty() ? base_ : ::dirfd(levels_.back().dir.get()); }

Status DirChain::Enter(const char* name, std::string_view path) {
  DIR* dir = openStream(fd(), name, O_NOFOLLOW);
  if (dir == nullptr) return Status::FromErrno(errno, "open", path);
  // Past the kept levels the parent is closed, known by its identity to come back to it.
  if (levels_.size() > kKeptOpen) {
    Level& parent = levels_.back();
    struct stat st;
    if (::fstat(::dirfd(parent.dir.get()), &st) != 0) {
      const int err = errno;
      ::closedir(dir);
      return Status::FromErrno(err, "stat", path);
    }
    parent.dev = st.st_dev;
    parent.ino = st.st_ino;
    parent.dir.reset();
  }
  levels_.push_back(Level{std::unique_ptr<DIR, Closer>(dir)});
  return {};
}

Result<bool> DirChain::Leave(std::string_view path) {
  // The chain must not be empty here. The child's stream is moved out before the pop because a
  // closed parent can be reached only through the child's descriptor.
  std::unique_ptr<DIR, Closer> child = std::move(levels_.back().dir);
  levels_.pop_back();
  if (levels_.empty() || levels_.back().dir) return false;
  Level& parent = levels_.back();
  DIR* dir = openStream(::dirfd(child.get()), "..", 0);
  if (dir == nullptr) return Status::FromErrno(errno, "open", path);
  std::unique_ptr<DIR, Closer> reopened(dir);
  struct stat st;
  if (::fstat(::dirfd(dir), &st) != 0) return Status::FromErrno(errno, "stat", path);
  if (st.st_dev != parent.dev || st.st_ino != parent.ino) {
    return Status::Error("walk " + std::string(path) + ": moved away during the walk");
  }
  parent.dir = std::move(reopened);
  return true;
}

}  // namespace vantry::fileutils
