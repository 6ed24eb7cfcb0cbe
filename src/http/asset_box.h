// A read-only box of files compiled into the program (the browser application), and the
// process-wide registry that finds a box by name.
//
// Names are slash-separated and relative ("index.html", "static/js/app.js"); one leading "/" is
// ignored. Boxes are immutable once registered, so every method may be called from any thread;
// the registry itself is guarded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "base/time.h"

namespace vantry {

struct AssetInfo {
  std::string name;  // base name; "" for the root directory
  bool is_dir = false;
  int64_t size = 0;
};

class AssetBox {
 public:
  virtual ~AssetBox() = default;

  // The whole content of a file. Points into the box, which lives as long as the process.
  // ErrNotExist for a missing name or a directory.
  virtual Result<std::string_view> Find(std::string_view name) const = 0;
  // A file or a directory ("" is the root). ErrNotExist when neither.
  virtual Result<AssetInfo> Stat(std::string_view name) const = 0;
  // The entries directly inside a directory, sorted by name. ErrNotExist when it is no directory.
  virtual Result<std::vector<AssetInfo>> List(std::string_view dir) const = 0;
  // One modification time for every file of the box (when it was built).
  virtual Time ModTime() const = 0;

  // Find, copied into a string.
  Result<std::string> String(std::string_view name) const;
};

// A box over files held in memory: name to content, directories implied by the names.
std::shared_ptr<const AssetBox> MakeMemoryAssetBox(std::map<std::string, std::string> files,
                                                   Time mod_time = Time());

// Makes box findable under name, replacing an earlier box of that name.
void RegisterAssetBox(std::string name, std::shared_ptr<const AssetBox> box);
// The box registered under name; ErrNotExist (with the name in the message) when there is none.
Result<std::shared_ptr<const AssetBox>> OpenAssetBox(std::string_view name);

}  // namespace vantry
