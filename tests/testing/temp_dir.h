// TempDir: a fresh directory for one test, removed with everything below it when the object
// goes (directories a test made unreadable included). Move-only; one thread at a time.
#pragma once

#include <string>
#include <string_view>

namespace vantry::testing {

class TempDir {
 public:
  // Made under $TMPDIR (else /tmp), named after prefix. Throws std::system_error when the
  // directory cannot be made, which fails the test that asked for it.
  explicit TempDir(std::string_view prefix = "vantry-test");
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's absolute path, without a trailing slash.
  const std::string& path() const { return path_; }
  // path() + "/" + rel.
  std::string File(std::string_view rel) const;

 private:
  void remove() noexcept;

  std::string path_;
};

}  // namespace vantry::testing
