// A temporary directory tree for tests (a TempDir) with helpers that make and read its files.
// The standard library only, so that the tests of every layer can use it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "testing/temp_dir.h"

namespace vantry::testing {

class TestTree {
 public:
  const std::string& root() const { return dir_.path(); }
  // The real path of rel below the root.
  std::string path(std::string_view rel) const { return dir_.File(rel); }

  // Writes a file (parents made as needed) and answers its real path.
  std::string Write(std::string_view rel, std::string_view content, mode_t perm = 0644) const {
    const std::string p = path(rel);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path(), ec);
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    ::chmod(p.c_str(), perm);
    return p;
  }
  std::string Mkdir(std::string_view rel, mode_t perm = 0755) const {
    const std::string p = path(rel);
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    ::chmod(p.c_str(), perm);
    return p;
  }
  // A symbolic link at rel holding target as given.
  void Symlink(std::string_view target, std::string_view rel) const {
    (void)::symlink(std::string(target).c_str(), path(rel).c_str());
  }

  static std::string Read(const std::string& real_path) {
    std::ifstream in(real_path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool Exists(const std::string& real_path) {
    struct stat st;
    return ::lstat(real_path.c_str(), &st) == 0;
  }
  // The permission and special bits of a path (its link not followed); 0 when it is missing.
  static mode_t Perm(const std::string& real_path) {
    struct stat st;
    if (::lstat(real_path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

 private:
  TempDir dir_;
};

}  // namespace vantry::testing
