#include "http/asset_box.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "base/mutex.h"

namespace vantry {
namespace {

std::string_view trimName(std::string_view name) {
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  return name;
}

class MemoryAssetReader final : public AssetReader {
 public:
  explicit MemoryAssetReader(std::string_view bytes) : bytes_(bytes) {}

  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }

  Result<size_t> Read(char* buf, size_t n) override {
    const size_t got = std::min(n, bytes_.size() - pos_);
    std::memcpy(buf, bytes_.data() + pos_, got);
    pos_ += got;
    return got;
  }

  Status Seek(int64_t offset) override {
    if (offset < 0 || offset > Size()) return Status::Error("asset: seek outside the file");
    pos_ = static_cast<size_t>(offset);
    return {};
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

class MemoryAssetBox final : public AssetBox {
 public:
  MemoryAssetBox(std::map<std::string, std::string> files, Time mod_time)
      : files_(std::move(files)), mod_time_(mod_time) {
    for (const auto& [name, content] : files_) {
      std::string_view rest = name;
      std::string dir;
      size_t slash;
      while ((slash = rest.find('/')) != std::string_view::npos) {
        dirs_.insert(dir + std::string(rest.substr(0, slash)));
        dir += std::string(rest.substr(0, slash + 1));
        rest.remove_prefix(slash + 1);
      }
    }
  }

  Result<std::unique_ptr<AssetReader>> Open(std::string_view name) const override {
    auto it = files_.find(std::string(trimName(name)));
    if (it == files_.end()) return Status(ErrNotExist, "asset not found: " + std::string(name));
    return MakeMemoryAssetReader(it->second);
  }

  Result<AssetInfo> Stat(std::string_view name) const override {
    const std::string n(trimName(name));
    const std::string base = n.substr(n.rfind('/') == std::string::npos ? 0 : n.rfind('/') + 1);
    if (auto it = files_.find(n); it != files_.end()) {
      return AssetInfo{base, false, static_cast<int64_t>(it->second.size())};
    }
    if (n.empty() || dirs_.count(n) != 0) return AssetInfo{base, true, 0};
    return Status(ErrNotExist, "asset not found: " + std::string(name));
  }

  Result<std::vector<AssetInfo>> List(std::string_view dir) const override {
    const std::string d(trimName(dir));
    if (!d.empty() && dirs_.count(d) == 0) {
      return Status(ErrNotExist, "asset directory not found: " + std::string(dir));
    }
    const std::string prefix = d.empty() ? "" : d + "/";
    std::map<std::string, AssetInfo> entries;
    for (const auto& [name, content] : files_) {
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string rest = name.substr(prefix.size());
      const size_t slash = rest.find('/');
      if (slash == std::string::npos) {
        entries[rest] = AssetInfo{rest, false, static_cast<int64_t>(content.size())};
      } else {
        entries[rest.substr(0, slash)] = AssetInfo{rest.substr(0, slash), true, 0};
      }
    }
    std::vector<AssetInfo> out;
    for (auto& [name, info] : entries) out.push_back(std::move(info));
    return out;
  }

  Time ModTime() const override { return mod_time_; }

 private:
  std::map<std::string, std::string> files_;
  std::set<std::string> dirs_;
  Time mod_time_;
};

struct Registry {
  Mutex mu;
  std::map<std::string, std::shared_ptr<const AssetBox>, std::less<>> boxes GUARDED_BY(mu);
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: boxes may register from static init
  return *r;
}

}  // namespace

std::unique_ptr<AssetReader> MakeMemoryAssetReader(std::string_view bytes) {
  return std::make_unique<MemoryAssetReader>(bytes);
}

Result<std::string> AssetBox::String(std::string_view name) const {
  Result<std::unique_ptr<AssetReader>> file = Open(name);
  if (!file.ok()) return file.status();
  std::string out(static_cast<size_t>((*file)->Size()), '\0');
  Result<size_t> got = (*file)->Read(out.data(), out.size());
  if (!got.ok()) return got.status();
  out.resize(*got);
  return out;
}

std::shared_ptr<const AssetBox> MakeMemoryAssetBox(std::map<std::string, std::string> files,
                                                   Time mod_time) {
  return std::make_shared<MemoryAssetBox>(std::move(files), mod_time);
}

void RegisterAssetBox(std::string name, std::shared_ptr<const AssetBox> box) {
  Registry& r = registry();
  MutexLock lock(&r.mu);
  r.boxes[std::move(name)] = std::move(box);
}

Result<std::shared_ptr<const AssetBox>> OpenAssetBox(std::string_view name) {
  Registry& r = registry();
  MutexLock lock(&r.mu);
  auto it = r.boxes.find(name);
  if (it == r.boxes.end()) {
    return Status(ErrNotExist, "asset box not found: " + std::string(name));
  }
  return it->second;
}

}  // namespace vantry
