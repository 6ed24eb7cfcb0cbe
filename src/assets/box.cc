#include "assets/box.h"

#include <algorithm>

namespace vantry::assets {
namespace {
std::string_view stripSlashes(std::string_view p) {
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  return p;
}
std::string_view baseName(std::string_view p) {
  const size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}
}  // namespace

Box::Box(std::span<const EmbeddedFile> files) {
  dirs_[""];
  for (const EmbeddedFile& f : files) {
    const std::string path = f.path;
    files_.emplace(path, f.content());
    // Every ancestor is a directory that lists the next element down.
    std::string_view child = path;
    bool is_file = true;
    while (true) {
      const size_t slash = child.rfind('/');
      const std::string parent(slash == std::string_view::npos ? std::string_view() : child.substr(0, slash));
      Dir& d = dirs_[parent];
      auto& list = is_file ? d.files : d.dirs;
      const std::string name(baseName(child));
      if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
      if (parent.empty()) break;
      child = std::string_view(path).substr(0, parent.size());
      is_file = false;
    }
  }
  for (auto& [_, d] : dirs_) {
    std::sort(d.dirs.begin(), d.dirs.end());
    std::sort(d.files.begin(), d.files.end());
  }
}

std::optional<std::string_view> Box::Read(std::string_view path) const {
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

std::optional<Box::Entry> Box::Stat(std::string_view path) const {
  path = stripSlashes(path);
  if (auto it = files_.find(path); it != files_.end()) {
    return Entry{std::string(baseName(path)), false, static_cast<int64_t>(it->second.size())};
  }
  if (dirs_.find(path) != dirs_.end()) return Entry{std::string(baseName(path)), true, 0};
  return std::nullopt;
}

const Box::Dir* Box::ReadDir(std::string_view path) const {
  auto it = dirs_.find(stripSlashes(path));
  return it == dirs_.end() ? nullptr : &it->second;
}

const Box& DistBox() {
  static const Box box(EmbeddedFiles());
  return box;
}

}  // namespace vantry::assets
