// A read-only box of files compiled into the program (the browser application), and the
// process-wide registry that finds a box by name.
//
// Names are slash-separated and relative ("index.html", "static/js/app.js"); one leading "/" is
// ignored. Boxes are immutable once registered, so every method may be called from any thread;
// the registry itself is guarded. A box may keep its files compressed, so they are read through
// a reader rather than handed out as one piece of memory.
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

// An open file of a box, read on from a position that starts at 0. One task uses a reader at a
// time; a box hands out any number of readers at once.
class AssetReader {
 public:
  virtual ~AssetReader() = default;

  // The file's size in bytes.
  virtual int64_t Size() const = 0;
  // Copies up to n bytes from the position into buf and moves past them. Fewer than n only at
  // the end of the file; 0 there.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  // Moves the position to offset (0 to Size()).
  virtual Status Seek(int64_t offset) = 0;
};

// A reader over bytes in memory, which must outlive it.
std::unique_ptr<AssetReader> MakeMemoryAssetReader(std::string_view bytes);

class AssetBox {
 public:
  virtual ~AssetBox() = default;

  // Opens a file. ErrNotExist for a missing name or a directory.
  virtual Result<std::unique_ptr<AssetReader>> Open(std::string_view name) const = 0;
  // A file or a directory ("" is the root). ErrNotExist when neither.
  virtual Result<AssetInfo> Stat(std::string_view name) const = 0;
  // The entries directly inside a directory, sorted by name. ErrNotExist when it is no directory.
  virtual Result<std::vector<AssetInfo>> List(std::string_view dir) const = 0;
  // One modification time for every file of the box (when it was built).
  virtual Time ModTime() const = 0;

  // The whole content of a file, read into a string.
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
