/*
 * Serves files embedded in the executable through an in-memory index and inflates the gzipped ones
 * on demand. The EmbeddedBox constructor builds two maps, files by path and directory listings
 * derived from those paths, and the lookups only read them afterwards. Open hands out a plain
 * memory reader for a file stored as it is, or a GzipReader, which needs a successful Init before
 * its first Read. Each GzipReader has its own zlib state and position, so readers of the same file
 * do not disturb each other.
 */
#include "assets/box.h"

#include <zlib.h>

#include <algorithm>

namespace vantry::assets {
namespace {

// Inflates a gzip stream as it is read. Seeking back starts again from the stream's beginning;
// the files are small enough for that to be cheaper than keeping anything.
class GzipReader final : public AssetReader {
 public:
  // Keeps a reference to the box's map entry, so the reader must not outlive the box.
  explicit GzipReader(const EmbeddedFile& file) : file_(file) {}
  ~GzipReader() override { inflateEnd(&z_); }
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  Status Init() {
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) return damaged("cannot start inflating");
    rewind();
    return {};
  }

  int64_t Size() const override { return file_.size; }

  Result<size_t> Read(char* buf, size_t n) override {
    size_t done = 0;
    while (done < n && pos_ < file_.size) {
      // Never asks for more than the file has left: with size 10, position 8 and n = 4, want is 2
      // and Read returns 2. At the end of the file it returns 0.
      const int64_t want = std::min<int64_t>(static_cast<int64_t>(n - done), file_.size - pos_);
      z_.next_out = reinterpret_cast<Bytef*>(buf + done);
      z_.avail_out = static_cast<uInt>(std::min<int64_t>(want, 1 << 30));
      const uInt before = z_.avail_out;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      const size_t got = before - z_.avail_out;
      done += got;
      pos_ += static_cast<int64_t>(got);
      if (rc == Z_STREAM_END && pos_ < file_.size) return damaged("shorter than its size");
      // Input that runs out early ends up here too, since inflate reports Z_BUF_ERROR once it can
      // make no progress; the loop therefore cannot spin on a truncated stream.
      if (rc != Z_OK && rc != Z_STREAM_END) return damaged(z_.msg ? z_.msg : "cannot inflate");
    }
    if (pos_ == file_.size && !ended_) {
      // The stream must end here, its trailer's checksum and length matching.
      Bytef extra;
      z_.next_out = &extra;
      z_.avail_out = 1;
      const int rc = inflate(&z_, Z_FINISH);
      // The spare byte is room for output that should not exist; if inflate fills it, the content
      // is longer than declared.
      if (z_.avail_out == 0) return damaged("longer than its size");
      if (rc != Z_STREAM_END) return damaged(z_.msg ? z_.msg : "without its end");
      ended_ = true;
    }
    return done;
  }

  // Moves forward by reading into a scratch buffer: from 0 to 10000 takes reads of 4096, 4096 and
  // 1808 bytes. An offset equal to the size is valid.
  Status Seek(int64_t offset) override {
    if (offset < 0 || offset > file_.size) return Status::Error("asset: seek outside the file");
    if (offset < pos_) {
      if (inflateReset(&z_) != Z_OK) return damaged("cannot start inflating");
      rewind();
    }
    char skip[4096];
    while (pos_ < offset) {
      Result<size_t> got =
          Read(skip, static_cast<size_t>(std::min<int64_t>(offset - pos_, sizeof skip)));
      if (!got.ok()) return got.status();
    }
    return {};
  }

 private:
  // Resets the input and the position but not zlib's own state, so it must follow a successful
  // inflateInit2 or inflateReset.
  void rewind() {
    // zlib reads through next_in and never writes there.
    z_.next_in = const_cast<Bytef*>(file_.begin);
    z_.avail_in = static_cast<uInt>(file_.end - file_.begin);
    pos_ = 0;
    ended_ = false;
  }
  Status damaged(std::string_view why) const {
    return Status::Error("asset " + std::string(file_.path) + ": stored stream " +
                         std::string(why));
  }

  const EmbeddedFile& file_;
  z_stream z_{};
  int64_t pos_ = 0;
  bool ended_ = false;
};

// Removes one slash only; "/" becomes "", the key of the root directory.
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
  // Creates the root entry, so listing "" works even when there are no files.
  dirs_[""];
  for (const EmbeddedFile& f : files) {
    const std::string path = f.path;
    files_.emplace(path, f);
    // Every ancestor is a directory that lists the next element down.
    std::string_view child = path;
    AssetInfo entry{std::string(baseName(child)), false, f.size};
    for (;;) {
      const size_t slash = child.rfind('/');
      const std::string parent(slash == std::string_view::npos ? std::string_view()
                                                               : child.substr(0, slash));
      // For "img/icons/a.png" the rounds add file a.png to "img/icons", directory icons to "img"
      // and directory img to "".
      std::vector<AssetInfo>& list = dirs_[parent];
      const bool known = std::any_of(list.begin(), list.end(),
                                     [&](const AssetInfo& e) { return e.name == entry.name; });
      if (!known) list.push_back(entry);
      if (parent.empty()) break;
      // Cut from path and not from parent, which is destroyed at the end of each round while child
      // lives on.
      child = std::string_view(path).substr(0, parent.size());
      entry = AssetInfo{std::string(baseName(child)), true, 0};
    }
  }
  for (auto& [_, list] : dirs_) {
    std::sort(list.begin(), list.end(),
              [](const AssetInfo& a, const AssetInfo& b) { return a.name < b.name; });
  }
}

Result<std::unique_ptr<AssetReader>> EmbeddedBox::Open(std::string_view name) const {
  auto it = files_.find(stripSlash(name));
  if (it == files_.end()) return Status(ErrNotExist, "asset " + std::string(name) + " not found");
  const EmbeddedFile& file = it->second;
  if (!file.gzipped) return MakeMemoryAssetReader(file.stored());
  auto reader = std::make_unique<GzipReader>(file);
  if (Status s = reader->Init(); !s.ok()) return s;
  return std::unique_ptr<AssetReader>(std::move(reader));
}

Result<AssetInfo> EmbeddedBox::Stat(std::string_view name) const {
  name = stripSlash(name);
  // The root matches no file and is found among the directories, with an empty name.
  if (auto it = files_.find(name); it != files_.end()) {
    return AssetInfo{std::string(baseName(name)), false, it->second.size};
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
