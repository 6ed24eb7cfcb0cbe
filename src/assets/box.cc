/*
 * Answers lookups by path from two maps that the constructor builds out of a flat list of embedded
 * files. One map leads from a path to a view of the file's bytes; the other holds directories,
 * which the list does not contain and which are derived from the paths. After construction the
 * maps stay unchanged. DistBox makes the one shared box on first use, and RegisterDistBox hands it
 * to the registry.
 */
#include "assets/box.h"

#include <algorithm>

namespace vantry::assets {
namespace {
// Drops one slash at most, so "/" becomes "", the key of the root directory.
std::string_view stripSlash(std::string_view p) {
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  return p;
}
std::string_view baseName(std::string_view p) {
  const size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}
}  // namespace

EmbeddedBox::EmbeddedBox(std::span<const EmbeddedFile> files) {
  // Creates the root even when there are no files, so listing it gives an empty list rather than
  // ErrNotExist.
  dirs_[""];
  for (const EmbeddedFile& f : files) {
    const std::string path = f.path;
    files_.emplace(path, f.content());
    // Every ancestor is a directory that lists the next element down.
    std::string_view child = path;
    AssetInfo entry{std::string(baseName(child)), false, static_cast<int64_t>(f.content().size())};
    // Climbs from the file to the root: "js/lib/a.js" puts a.js into "js/lib", lib into "js" and
    // js into "", the last two as directories.
    for (;;) {
      const size_t slash = child.rfind('/');
      const std::string parent(slash == std::string_view::npos ? std::string_view()
                                                               : child.substr(0, slash));
      std::vector<AssetInfo>& list = dirs_[parent];
      const bool known = std::any_of(list.begin(), list.end(),
                                     [&](const AssetInfo& e) { return e.name == entry.name; });
      if (!known) list.push_back(entry);
      if (parent.empty()) break;
      // Cut from path and not from parent, because parent is destroyed at the end of each pass and
      // a view of it would dangle.
      child = std::string_view(path).substr(0, parent.size());
      entry = AssetInfo{std::string(baseName(child)), true, 0};
    }
  }
  for (auto& [_, list] : dirs_) {
    std::sort(list.begin(), list.end(),
              [](const AssetInfo& a, const AssetInfo& b) { return a.name < b.name; });
  }
}

Result<std::string_view> EmbeddedBox::Find(std::string_view name) const {
  auto it = files_.find(stripSlash(name));
  if (it == files_.end()) return Status(ErrNotExist, "asset " + std::string(name) + " not found");
  return it->second;
}

Result<AssetInfo> EmbeddedBox::Stat(std::string_view name) const {
  name = stripSlash(name);
  if (auto it = files_.find(name); it != files_.end()) {
    return AssetInfo{std::string(baseName(name)), false, static_cast<int64_t>(it->second.size())};
  }
  if (dirs_.find(name) != dirs_.end()) return AssetInfo{std::string(baseName(name)), true, 0};
  return Status(ErrNotExist, "asset " + std::string(name) + " not found");
}

Result<std::vector<AssetInfo>> EmbeddedBox::List(std::string_view dir) const {
  auto it = dirs_.find(stripSlash(dir));
  if (it == dirs_.end())
    return Status(ErrNotExist, "asset directory " + std::string(dir) + " not found");
  return it->second;
}

std::shared_ptr<const AssetBox> DistBox() {
  static const std::shared_ptr<const AssetBox> box = std::make_shared<EmbeddedBox>(EmbeddedFiles());
  return box;
}

void RegisterDistBox() { RegisterAssetBox(std::string(kBoxName), DistBox()); }

}  // namespace vantry::assets
