// DeepTree: a chain of directories far deeper than a path can name, for the tests of the walks
// over trees; with a thread of a small stack and a low descriptor limit, on which a walk that
// recursed or kept a descriptor per level would fail at once.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "fileutils/fileutils.h"

namespace vantry::testing {

// Levels enough to overflow the stack of a walk that recurses per level, and paths five times
// as long as PATH_MAX.
inline constexpr size_t kDeepLevels = 10000;
// A stack that a few hundred levels of such a recursion overflow.
inline constexpr size_t kSmallStack = 256 * 1024;

class DeepTree {
 public:
  // Makes the directory parent and in it "deep" with depth directories "d" below it, each inside
  // the one before, and an empty file leaf in the deepest (none when leaf is empty). It is made
  // through descriptors, one level at a time, since paths that long name nothing.
  DeepTree(std::string parent, size_t depth, std::string_view leaf = {})
      : parent_(std::move(parent)), depth_(depth), leaf_(leaf) {
    EXPECT_EQ(::mkdir(parent_.c_str(), 0755), 0) << std::strerror(errno);
    int fd = ::open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const char* name = "deep";
    for (size_t i = 0; i <= depth && fd >= 0; ++i, name = "d") {
      if (::mkdirat(fd, name, 0755) != 0) break;
      const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = sub;
    }
    EXPECT_GE(fd, 0) << "the chain stopped: " << std::strerror(errno);
    if (fd >= 0 && !leaf_.empty()) {
      const int file = ::openat(fd, leaf_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      EXPECT_GE(file, 0) << std::strerror(errno);
      if (file >= 0) ::close(file);
    }
    if (fd >= 0) ::close(fd);
  }
  // Removes parent with everything in it (copies that a test made there too).
  ~DeepTree() { (void)fileutils::RemoveAll(parent_); }
  DeepTree(const DeepTree&) = delete;
  DeepTree& operator=(const DeepTree&) = delete;

  const std::string& parent() const { return parent_; }
  // The topmost directory of the chain.
  std::string top() const { return parent_ + "/deep"; }
  // The path of the leaf relative to top(): "d/d/…/d/leaf".
  std::string LeafRel() const {
    std::string rel;
    rel.reserve(depth_ * 2 + leaf_.size());
    for (size_t i = 0; i < depth_; ++i) rel.append("d/");
    return rel.append(leaf_);
  }
  // Whether top() itself is there.
  bool TopExists() const {
    struct stat st;
    return ::lstat(top().c_str(), &st) == 0;
  }

 private:
  std::string parent_;
  size_t depth_;
  std::string leaf_;
};

// Lowers the process's limit of open descriptors to n for as long as the object lives.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t n) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    struct rlimit lower = saved_;
    lower.rlim_cur = n;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lower), 0) << std::strerror(errno);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  struct rlimit saved_ {};
};

// Runs f on a thread of its own with a stack of stack_size bytes, and waits for it to end.
inline void RunOnStack(size_t stack_size, const std::function<void()>& f) {
  pthread_attr_t attr;
  ASSERT_EQ(::pthread_attr_init(&attr), 0);
  ASSERT_EQ(::pthread_attr_setstacksize(&attr, stack_size), 0);
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  pthread_t tid;
  const int err = ::pthread_create(&tid, &attr, run, const_cast<std::function<void()>*>(&f));
  ::pthread_attr_destroy(&attr);
  ASSERT_EQ(err, 0) << std::strerror(err);
  ::pthread_join(tid, nullptr);
}

}  // namespace vantry::testing
