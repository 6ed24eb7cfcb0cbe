// The asset box of the built browser application: the embedded files by path, the directories
// they imply, and one modification time for all of them. Read-only; any thread may read it.
// A gzipped file is inflated while it is read, a little at a time: the box never holds an
// inflated copy, so what it costs in memory is the executable's own pages.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/embedded.h"
#include "http/asset_box.h"

namespace vantry::assets {

// The box's one modification time (seconds since 1970, UTC): 2017-12-27 16:19:50.
inline constexpr int64_t kModTime = 1514391590;

// The name the box is registered under.
inline constexpr std::string_view kBoxName = "./assets/dist";

class EmbeddedBox final : public AssetBox {
 public:
  // The files must outlive the box (the embedded ones live as long as the process). Reading a
  // gzipped file that does not inflate to exactly its size fails.
  explicit EmbeddedBox(std::span<const EmbeddedFile> files);

  Result<std::unique_ptr<AssetReader>> Open(std::string_view name) const override;
  Result<AssetInfo> Stat(std::string_view name) const override;
  Result<std::vector<AssetInfo>> List(std::string_view dir) const override;
  Time ModTime() const override { return Time::FromUnixUTC(kModTime); }

 private:
  std::map<std::string, EmbeddedFile, std::less<>> files_;
  std::map<std::string, std::vector<AssetInfo>, std::less<>> dirs_;
};

// The box of the files compiled into this executable.
std::shared_ptr<const AssetBox> DistBox();

// Registers DistBox() under "./assets/dist". Call once at start, before the core's Setup.
void RegisterDistBox();

}  // namespace vantry::assets
