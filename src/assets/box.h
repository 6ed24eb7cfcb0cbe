// The asset box of the built browser application: the embedded files by path, the directories
// they imply, and one modification time for all of them. Read-only; any thread may read it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/embedded.h"

namespace vantry::assets {

// The box's one modification time (seconds since 1970, UTC): 2017-12-27 16:19:50.
inline constexpr int64_t kModTime = 1514391590;

// The name the box is registered under.
inline constexpr std::string_view kBoxName = "./assets/dist";

class Box {
 public:
  struct Entry {
    std::string name;  // last path element ("" for the root)
    bool is_dir = false;
    int64_t size = 0;
  };
  struct Dir {
    std::vector<std::string> dirs;   // direct sub-directories, lexical order
    std::vector<std::string> files;  // direct files, lexical order
  };

  explicit Box(std::span<const EmbeddedFile> files);

  // The whole content of the file at exactly this path; nullopt when there is none.
  // The view points into the executable's read-only data and stays valid for ever.
  std::optional<std::string_view> Read(std::string_view path) const;
  // The file or directory at this path (leading slashes ignored, exact and case-sensitive).
  std::optional<Entry> Stat(std::string_view path) const;
  // The directory at this path (leading slashes ignored); nullopt when there is none.
  const Dir* ReadDir(std::string_view path) const;
  int64_t mod_time() const { return kModTime; }

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
  std::map<std::string, Dir, std::less<>> dirs_;
};

// The box of the files compiled into this executable.
const Box& DistBox();

}  // namespace vantry::assets
