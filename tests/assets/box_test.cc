/*
 * Builds small asset boxes in memory, reads them through the box and its readers, and compares the
 * bytes with the text they were made from. The table entries are raw pointers into strings that
 * the fixtures own, so those strings must outlive the reads and stay in place. One test sets the
 * table carried by the executable against the source tree on disk. The last drives a plain and a
 * gzipped box through the file server and requires equal answers.
 */
#include "assets/box.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "assets/gzip.h"
#include "http/file_server.h"
#include "http/response_recorder.h"

namespace vantry::assets {
namespace {

// A box of one file, stored gzipped, recorded with the given size.
struct OneFile {
  // Owns the stored bytes that file points into. Members are initialized in declaration order, so
  // gz must come first, then file, then box, which is given a span over file. A copy of this
  // struct would still carry pointers into the first one's gz.
  std::string gz;
  EmbeddedFile file;
  EmbeddedBox box;

  OneFile(std::string stored, int64_t size)
      : gz(std::move(stored)),
        file{"f.txt", reinterpret_cast<const unsigned char*>(gz.data()),
             reinterpret_cast<const unsigned char*>(gz.data()) + gz.size(), size, true},
        box(std::span<const EmbeddedFile>(&file, 1)) {}
};

// Repeatable digits and commas, beginning 0,31,62. The loop stops once 50000 is reached and a step
// adds at most four characters, as in 976 and its comma, so the length lies between 50000 and
// 50003.
std::string sample() {
  std::string s;
  for (int i = 0; s.size() < 50000; ++i) s += std::to_string(i * 31 % 977) + ",";
  return s;
}

TEST(EmbeddedBoxTest, GzippedFileReadsInAnyPieces) {
  const std::string text = sample();
  OneFile one(testing::Gzip(text), static_cast<int64_t>(text.size()));
  Result<AssetInfo> info = one.box.Stat("f.txt");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->size, static_cast<int64_t>(text.size()));  // the file's size, not the stream's
  // From one byte at a time up to a buffer ten bytes larger than the file, where a single Read
  // must deliver it all and the next one returns 0.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, text.size() + 10}) {
    SCOPED_TRACE(piece);
    Result<std::unique_ptr<AssetReader>> r = one.box.Open("f.txt");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)->Size(), static_cast<int64_t>(text.size()));
    std::string out, buf(piece, '\0');
    for (;;) {
      Result<size_t> got = (*r)->Read(buf.data(), buf.size());
      ASSERT_TRUE(got.ok()) << got.status().message();
      if (*got == 0) break;
      // Pieces of 4096 must come back full twelve times, 49152 bytes in all, and just the
      // thirteenth may be short.
      if (out.size() + *got < text.size()) {
        EXPECT_EQ(*got, piece);  // short only at the end
      }
      out.append(buf, 0, *got);
    }
    EXPECT_EQ(out, text);
  }
}

TEST(EmbeddedBoxTest, GzippedFileSeeksBothWays) {
  const std::string text = sample();
  OneFile one(testing::Gzip(text), static_cast<int64_t>(text.size()));
  Result<std::unique_ptr<AssetReader>> r = one.box.Open("/f.txt");
  ASSERT_TRUE(r.ok());
  AssetReader& f = **r;
  char buf[10];
  // Forward, back, to 5 again although the read has moved on to 15, far forward, then to the
  // start. Even 49990 leaves ten bytes to read, as the text has at least 50000.
  for (int64_t at : {int64_t{40000}, int64_t{5}, int64_t{5}, int64_t{49990}, int64_t{0}}) {
    SCOPED_TRACE(at);
    ASSERT_TRUE(f.Seek(at).ok());
    Result<size_t> got = f.Read(buf, sizeof buf);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(std::string(buf, *got), text.substr(static_cast<size_t>(at), sizeof buf));
  }
  // The end itself is a valid position that reads as 0 bytes; one past it and a negative offset
  // are refused.
  ASSERT_TRUE(f.Seek(static_cast<int64_t>(text.size())).ok());
  EXPECT_EQ(*f.Read(buf, sizeof buf), 0u);
  EXPECT_FALSE(f.Seek(static_cast<int64_t>(text.size()) + 1).ok());
  EXPECT_FALSE(f.Seek(-1).ok());
}

// String must fail, rather than hand back partial or altered text, when the stream is broken and
// also when an intact stream disagrees with the recorded size by one byte either way.
TEST(EmbeddedBoxTest, DamagedStreamIsAnErrorNotWrongBytes) {
  const std::string text = sample();
  const std::string gz = testing::Gzip(text);
  const auto size = static_cast<int64_t>(text.size());
  std::string flipped = gz;
  flipped[gz.size() / 2] ^= 0x20;
  std::string bad_crc = gz;
  // The trailer is eight bytes long, so size - 6 is the third byte of the checksum; the compressed
  // data and the length stay intact.
  bad_crc[gz.size() - 6] ^= 0x01;  // the trailer: CRC-32, then the length
  struct Case {
    const char* what;
    std::string stored;
    int64_t size;
  };
  const Case cases[] = {
      {"cut short", gz.substr(0, gz.size() / 2), size},
      {"cut before its trailer", gz.substr(0, gz.size() - 8), size},
      {"a changed byte", flipped, size},
      {"a wrong checksum", bad_crc, size},
      {"recorded larger", gz, size + 1},
      {"recorded smaller", gz, size - 1},
      {"no gzip stream", text.substr(0, 100), size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OneFile one(c.stored, c.size);
    Result<std::string> all = one.box.String("f.txt");
    EXPECT_FALSE(all.ok());
    if (!all.ok()) {
      EXPECT_NE(all.status().message().find("f.txt"), std::string::npos);
    }
  }
}

// Binary mode keeps line ends as they are. A file that cannot be opened gives an empty string, the
// same as an empty file.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The box this executable carries holds exactly the tree it was built from, byte for byte.
TEST(EmbeddedBoxTest, BuiltBoxHoldsTheTreeItWasMadeOf) {
  const std::filesystem::path src = VANTRY_ASSETS_SRC;
  if (src.empty()) GTEST_SKIP() << "built without an asset tree";
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(src)) {
    if (e.is_regular_file()) names.push_back(e.path().lexically_relative(src).generic_string());
  }
  // Directory iteration has no defined order. The names are sorted and boxed is not, so the
  // comparison also requires the embedded table to be in sorted order.
  std::sort(names.begin(), names.end());
  std::vector<std::string> boxed;
  for (const EmbeddedFile& f : EmbeddedFiles()) boxed.push_back(f.path);
  EXPECT_EQ(boxed, names);

  const std::shared_ptr<const AssetBox> box = DistBox();
  for (const EmbeddedFile& f : EmbeddedFiles()) {
    SCOPED_TRACE(f.path);
    const std::string want = readFile(src / f.path);
    Result<std::string> got = box->String(f.path);
    ASSERT_TRUE(got.ok()) << got.status().message();
    EXPECT_TRUE(*got == want);  // not EXPECT_EQ: a mismatch would print megabytes
    EXPECT_EQ(f.size, static_cast<int64_t>(want.size()));
    // Text is what compresses; the images are stored as they are.
    const std::string ext = std::filesystem::path(f.path).extension().string();
    if (want.size() >= 4096 && (ext == ".js" || ext == ".map" || ext == ".css" || ext == ".html")) {
      EXPECT_TRUE(f.gzipped);
    }
    if (ext == ".png") {
      EXPECT_FALSE(f.gzipped);
    }
  }
  for (const char* t : {"index.html", "sw.js", "static/manifest.json", "static/share/index.html",
                        "static/share/404.html"}) {
    EXPECT_TRUE(box->Stat(t).ok()) << t;
  }
}

// What the file server answers for path out of box.
struct Answer {
  int code;
  std::string body;
  http::Headers headers;
};

// Runs one GET through ServeFiles with a recorder in place of a connection. box is dereferenced,
// so it must not be null.
Answer get(std::string path, std::vector<std::pair<std::string, std::string>> headers,
           std::string query, const AssetBox* box) {
  http::Request r;
  r.method = "GET";
  r.path = std::move(path);
  r.raw_query = std::move(query);
  for (auto& [k, v] : headers) r.headers.Add(k, v);
  http::ResponseRecorder w;
  http::ServeFiles(http::AssetBoxSource(*box), r.path, w, r);
  return {w.code(), w.body(), w.sent_headers()};
}

// The same files stored as they are and gzipped.
struct BoxPair {
  std::vector<std::pair<std::string, std::string>> files;  // path, content
  std::vector<std::string> gzipped;
  // Entries point at the path and content text in files and at the streams in gzipped, so neither
  // vector may change once these are filled.
  std::vector<assets::EmbeddedFile> plain_table, gzip_table;
  std::unique_ptr<assets::EmbeddedBox> plain, gzip;

  explicit BoxPair(std::vector<std::pair<std::string, std::string>> f) : files(std::move(f)) {
    for (const auto& [path, content] : files) gzipped.push_back(vantry::testing::Gzip(content));
    // A second loop, because growing gzipped can move its strings, and the data of a short string
    // moves with it. Pointers are taken after the last push_back.
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string& c = files[i].second;
      const std::string& z = gzipped[i];
      const auto* cb = reinterpret_cast<const unsigned char*>(c.data());
      const auto* zb = reinterpret_cast<const unsigned char*>(z.data());
      const auto size = static_cast<int64_t>(c.size());
      plain_table.push_back({files[i].first.c_str(), cb, cb + c.size(), size, false});
      gzip_table.push_back({files[i].first.c_str(), zb, zb + z.size(), size, true});
    }
    plain = std::make_unique<assets::EmbeddedBox>(plain_table);
    gzip = std::make_unique<assets::EmbeddedBox>(gzip_table);
  }
};

TEST(EmbeddedBoxTest, GzippedFilesAnswerThroughTheFileServerAsTheFilesThemselves) {
  // Long enough to be inflated and written in several pieces.
  std::string big;
  for (int i = 0; big.size() < 200000; ++i)
    big += "line " + std::to_string(i * 7919 % 10007) + "\n";
  static const BoxPair boxes({{"static/big.txt", big},
                              {"static/page", "<!DOCTYPE html><p>sniffed</p>"},
                              {"static/share/index.html", "<!DOCTYPE html><title>share</title>"},
                              {"static/empty.js", ""}});
  struct Case {
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // -10 asks for the last ten bytes, and 900000 lies beyond a text of about 200000. Bytes 2 to 8
  // of the page are the word DOCTYPE, without the start of the markup.
  const Case cases[] = {
      {"/static/big.txt", {}},
      {"/static/big.txt", {{"Range", "bytes=150000-150099"}}},
      {"/static/big.txt", {{"Range", "bytes=-10"}}},
      {"/static/big.txt", {{"Range", "bytes=199990-"}}},
      // Out of order and overlapping.
      {"/static/big.txt", {{"Range", "bytes=120000-120009,5-9,70000-70099"}}},
      {"/static/big.txt", {{"Range", "bytes=70050-70149,60000-70060,70000-70010"}}},
      {"/static/big.txt", {{"Range", "bytes=900000-"}}},
      {"/static/big.txt", {{"Range", "bytes=0-1"}, {"If-Range", "Wed, 27 Dec 2017 16:19:50 GMT"}}},
      {"/static/big.txt", {{"If-Modified-Since", "Wed, 27 Dec 2017 16:19:50 GMT"}}},
      {"/static/page", {}},
      {"/static/page", {{"Range", "bytes=2-8"}}},
      {"/static/share/", {}},
      {"/static/empty.js", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.headers.empty() ? "" : " " + c.headers.front().second));
    Answer want = get(c.path, c.headers, "", boxes.plain.get());
    Answer got = get(c.path, c.headers, "", boxes.gzip.get());
    EXPECT_EQ(got.code, want.code);
    // A multipart boundary may differ from one response to the next, so each side is normalized by
    // its own headers before comparing.
    EXPECT_EQ(http::FixedBoundary(got.body, got.headers), http::FixedBoundary(want.body, want.headers));
    std::vector<std::pair<std::string, std::string>> want_headers, got_headers;
    for (const auto& [k, v] : want.headers.fields())
      want_headers.emplace_back(k, http::FixedBoundary(v, want.headers));
    for (const auto& [k, v] : got.headers.fields())
      got_headers.emplace_back(k, http::FixedBoundary(v, got.headers));
    EXPECT_EQ(got_headers, want_headers);
  }
  // And what they answer is the file.
  EXPECT_EQ(get("/static/big.txt", {}, "", boxes.gzip.get()).body, big);
  EXPECT_EQ(get("/static/big.txt", {{"Range", "bytes=150000-150099"}}, "", boxes.gzip.get()).body,
            big.substr(150000, 100));
  // The path has no extension to go by, so the type depends on the unpacked content; the gzip
  // bytes would not look like HTML.
  EXPECT_EQ(get("/static/page", {}, "", boxes.gzip.get()).headers.Get("Content-Type"),
            "text/html; charset=utf-8");
}

}  // namespace
}  // namespace vantry::assets
