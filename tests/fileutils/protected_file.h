// ProtectedFile: makes a file one of the server's own files for a while, in tests.
#pragma once

#include <sys/stat.h>

#include <string>

#include "fileutils/protected_files.h"

namespace vantry::testing {

// Makes a file one of the server's own files for as long as the object lives.
class ProtectedFile {
 public:
  explicit ProtectedFile(const std::string& path) {
    if (::stat(path.c_str(), &st_) == 0) (void)ProtectedFiles::Process().Add(path);
  }
  ~ProtectedFile() { ProtectedFiles::Process().Remove(st_.st_dev, st_.st_ino); }
  ProtectedFile(const ProtectedFile&) = delete;
  ProtectedFile& operator=(const ProtectedFile&) = delete;

 private:
  struct stat st_ {};
};

}  // namespace vantry::testing
