// A bump allocator for the keys and values a writing transaction holds: copies of the caller's
// data, and mapped data copied out before the file is mapped anew. Freed as a whole with the
// transaction. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace vantry::db {

class Arena {
 public:
  char* Allocate(size_t n) {
    if (n > kBlockSize / 4) {
      blocks_.push_back(std::make_unique<char[]>(n));
      return blocks_.back().get();
    }
    if (n > left_) {
      blocks_.push_back(std::make_unique<char[]>(kBlockSize));
      ptr_ = blocks_.back().get();
      left_ = kBlockSize;
    }
    char* p = ptr_;
    ptr_ += n;
    left_ -= n;
    return p;
  }

  std::string_view Copy(std::string_view s) {
    if (s.empty()) return {};
    char* p = Allocate(s.size());
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }

 private:
  static constexpr size_t kBlockSize = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* ptr_ = nullptr;
  size_t left_ = 0;
};

}  // namespace vantry::db
