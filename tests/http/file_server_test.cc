/*
 * Tests serving files from an asset box over HTTP, without a network. The helper builds a GET
 * request, passes it with a box and a recorder to ServeFiles, and returns the recorded code, body
 * and headers for comparison. Most tests share one constant box with a fixed modification time,
 * which the date headers are measured against. The last test brings its own box, one that counts
 * the bytes its readers pass over.
 */
#include "http/file_server.h"

#include <gtest/gtest.h>

#include <memory>

#include "http/asset_box.h"
#include "http/response_recorder.h"

namespace vantry::http {
namespace {

const char kMode[] = "CodeMirror.defineMode('yaml', function () {});\n";
const char kShare[] = "<!DOCTYPE html><title>share</title>";
const char kPng[] = "\x89PNG\x0D\x0A\x1A\x0A....";
// Wed, 27 Dec 2017 16:19:50 GMT
const Time kBoxTime = Time::FromUnixUTC(1514391590);

// Built on the first call and then shared, which works because the tests only read it. The icon is
// given with its length of 8: its first byte is zero, and a plain literal would end there.
const AssetBox& files() {
  static const std::shared_ptr<const AssetBox> box = MakeMemoryAssetBox(
      {
          {"static/img/icons/favicon.ico", std::string("\x00\x00\x01\x00icon", 8)},
          {"static/img/logo", kPng},
          {"static/js/codemirror/mode/yaml/yaml.js", kMode},
          {"static/js/codemirror/mode/yaml-frontmatter/yaml-frontmatter.js", kMode},
          {"static/share/index.html", kShare},
          {"static/a b.txt", "0123456789"},
      },
      kBoxTime);
  return *box;
}

struct Answer {
  int code;
  std::string body;
  Headers headers;
};

// A null box means the shared one. The query is passed separately from the path and without its
// question mark.
Answer get(std::string path, std::vector<std::pair<std::string, std::string>> headers = {},
           std::string query = "", const AssetBox* from = nullptr) {
  Request r;
  r.method = "GET";
  r.path = std::move(path);
  r.raw_query = std::move(query);
  for (auto& [k, v] : headers) r.headers.Add(k, v);
  ResponseRecorder w;
  ServeFiles(AssetBoxSource(from != nullptr ? *from : files()), r.path, w, r);
  return {w.code(), w.body(), w.sent_headers()};
}

TEST(FileServerTest, ServesFilesWithTypeAndTime) {
  Answer a = get("/static/js/codemirror/mode/yaml/yaml.js");
  EXPECT_EQ(a.code, 200);
  EXPECT_EQ(a.body, kMode);
  EXPECT_EQ(a.headers.Get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(a.headers.Get("Last-Modified"), "Wed, 27 Dec 2017 16:19:50 GMT");
  // No extension: the type comes from the content.
  EXPECT_EQ(get("/static/img/logo").headers.Get("Content-Type"), "image/png");
}

TEST(FileServerTest, ConditionalRequests) {
  // A time equal to the file's own, to the second, means unchanged and gives 304. One second
  // earlier, at 16:19:49, the file counts as changed and is sent.
  EXPECT_EQ(get("/static/js/codemirror/mode/yaml/yaml.js",
                {{"If-Modified-Since", "Wed, 27 Dec 2017 16:19:50 GMT"}})
                .code,
            304);
  EXPECT_EQ(get("/static/js/codemirror/mode/yaml/yaml.js",
                {{"If-Modified-Since", "Wed, 27 Dec 2017 16:19:49 GMT"}})
                .code,
            200);
  // A date that cannot be parsed is ignored, so the answer is the normal 200.
  EXPECT_EQ(get("/static/js/codemirror/mode/yaml/yaml.js", {{"If-Modified-Since", "garbage"}}).code,
            200);
  // The reverse condition: the file changed at :50, after the :49 the client names, so the request
  // fails with 412.
  EXPECT_EQ(get("/static/a b.txt", {{"If-Unmodified-Since", "Wed, 27 Dec 2017 16:19:49 GMT"}}).code,
            412);
}

TEST(FileServerTest, ByteRanges) {
  struct Case {
    std::string range;
    int code;
    std::string body, content_range;
  };
  const Case cases[] = {
      {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-2", 206, "89", "bytes 8-9/10"},
      {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
      {"bytes=10-", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"bytes=x-y", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"lines=1-2", 416, "invalid range: failed to overlap\n", "bytes */10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    Answer a = get("/static/a b.txt", {{"Range", c.range}});
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.headers.Get("Content-Range"), c.content_range);
  }
  // With two ranges, each part carries its own Content-Range and Content-Type inside the body, and
  // the outer type names the boundary.
  Answer multi = get("/static/a b.txt", {{"Range", "bytes=0-1,8-9"}});
  EXPECT_EQ(multi.code, 206);
  EXPECT_TRUE(multi.headers.Get("Content-Type").starts_with("multipart/byteranges; boundary="));
  EXPECT_NE(
      multi.body.find(
          "Content-Range: bytes 8-9/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n89\r\n"),
      std::string::npos);
  // A stale If-Range gets the whole file.
  EXPECT_EQ(get("/static/a b.txt",
                {{"Range", "bytes=0-1"}, {"If-Range", "Wed, 27 Dec 2017 16:19:51 GMT"}})
                .code,
            200);
}

TEST(FileServerTest, RedirectsAndDirectories) {
  struct Case {
    std::string path, query;
    int code;
    std::string location;
  };
  // The targets are relative, so they hold under whatever prefix the files are served. From
  // "/static/img", "img/" resolves to "/static/img/". From "/static/img/icons/favicon.ico/",
  // "../favicon.ico" resolves to the same path without the last slash.
  const Case cases[] = {
      {"/static/share/index.html", "", 301, "./"},
      {"/static/img", "", 301, "img/"},
      {"/static/img/icons/favicon.ico/", "", 301, "../favicon.ico"},
      {"/static/img", "v=1", 301, "img/?v=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Answer a = get(c.path, {}, c.query);
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.headers.Get("Location"), c.location);
  }
  Answer index = get("/static/share/");
  EXPECT_EQ(index.code, 200);
  EXPECT_EQ(index.body, kShare);  // the template as raw text
  Answer list = get("/static/");
  EXPECT_EQ(list.code, 200);
  EXPECT_EQ(list.headers.Get("Content-Type"), "text/html; charset=utf-8");
  // The link target is percent-encoded while the visible text keeps the space. Directories get a
  // slash in both.
  EXPECT_EQ(list.body,
            "<pre>\n<a href=\"a%20b.txt\">a b.txt</a>\n<a href=\"img/\">img/</a>\n"
            "<a href=\"js/\">js/</a>\n<a href=\"share/\">share/</a>\n</pre>\n");
  // By name, not by the name with its slash: "yaml" before "yaml-frontmatter".
  EXPECT_EQ(get("/static/js/codemirror/mode/").body,
            "<pre>\n<a href=\"yaml/\">yaml/</a>\n"
            "<a href=\"yaml-frontmatter/\">yaml-frontmatter/</a>\n</pre>\n");
}

TEST(FileServerTest, MissingAndWrongCaseAre404) {
  // Names must match exactly: other letter case is another name, and "/staticx" does not match the
  // directory "static" it begins with.
  for (const char* path :
       {"/static/js/codemirror/mode/asciidoc/asciidoc.js", "/Static/img/icons/favicon.ico",
        "/static/IMG/icons/favicon.ico", "/staticx"}) {
    SCOPED_TRACE(path);
    Answer a = get(path);
    EXPECT_EQ(a.code, 404);
    EXPECT_EQ(a.body, "404 page not found\n");
    EXPECT_EQ(a.headers.Get("X-Content-Type-Options"), "nosniff");
  }
  // Climbing out of the box lands inside it.
  EXPECT_EQ(get("/static/../../static/a b.txt").code, 200);
}

// A box whose readers count the bytes they pass over, as an inflating reader has to: a seek
// forward passes the bytes skipped, a seek back starts again from the beginning.
class PassCountingBox final : public AssetBox {
 public:
  explicit PassCountingBox(std::shared_ptr<const AssetBox> inner) : inner_(std::move(inner)) {}

  Result<std::unique_ptr<AssetReader>> Open(std::string_view name) const override {
    Result<std::unique_ptr<AssetReader>> r = inner_->Open(name);
    if (!r.ok()) return r.status();
    // The reader gets the address of the box's counter, so the box must outlive the readers it
    // opened.
    return std::unique_ptr<AssetReader>(std::make_unique<Reader>(std::move(*r), &passed_));
  }
  Result<AssetInfo> Stat(std::string_view name) const override { return inner_->Stat(name); }
  Result<std::vector<AssetInfo>> List(std::string_view dir) const override {
    return inner_->List(dir);
  }
  Time ModTime() const override { return inner_->ModTime(); }
  // The sum over the readers opened from this box, never set back.
  int64_t passed() const { return passed_; }

 private:
  class Reader final : public AssetReader {
   public:
    Reader(std::unique_ptr<AssetReader> inner, int64_t* passed)
        : inner_(std::move(inner)), passed_(passed) {}
    int64_t Size() const override { return inner_->Size(); }
    Result<size_t> Read(char* buf, size_t n) override {
      Result<size_t> got = inner_->Read(buf, n);
      // Counts the bytes really delivered, which may be fewer than the n asked for.
      if (got.ok()) {
        *passed_ += static_cast<int64_t>(*got);
        pos_ += static_cast<int64_t>(*got);
      }
      return got;
    }
    // From position 100, a seek to 150 adds 50, the bytes skipped. A seek to 30 adds 30, since an
    // inflating reader would start at 0 and run forward again.
    Status Seek(int64_t offset) override {
      *passed_ += offset < pos_ ? offset : offset - pos_;
      pos_ = offset;
      return inner_->Seek(offset);
    }

   private:
    std::unique_ptr<AssetReader> inner_;
    int64_t* passed_;
    int64_t pos_ = 0;
  };

  std::shared_ptr<const AssetBox> inner_;
  // Mutable because Open is const but has to hand out a pointer for writing. It is a plain
  // integer, so the readers must stay on one thread.
  mutable int64_t passed_ = 0;
};

TEST(FileServerTest, RangesInAnyOrderTakeOnePassThroughTheFile) {
  std::string text;
  // The loop must end at exactly 200000 characters, the total expected below. One cycle from 0 to
  // 996 takes 20 + 270 + 3588 = 3878 characters, spaces included. 51 cycles make 197778, the next
  // 100 numbers add 290, and 483 numbers of four characters add the last 1932. Changing 997 or the
  // limit can break this.
  for (int i = 0; text.size() < 200000; ++i) text += std::to_string(i % 997) + " ";
  PassCountingBox box(MakeMemoryAssetBox({{"static/t.txt", text}}));
  // Backwards, overlapping and contained: read once up to the furthest byte asked.
  Answer a = get("/static/t.txt",
                 {{"Range", "bytes=150000-150009,10-19,150005-150014,12-15,100-199"}}, "", &box);
  EXPECT_EQ(a.code, 206);
  // The furthest byte asked is 150014, so one pass covers 150015 bytes. Seeking to the ranges one
  // by one would already count 150010 + 20 + 149995 = 300025 for the first three.
  EXPECT_EQ(box.passed(), 150015);
  // 31 is the length of "multipart/byteranges; boundary=". The boundary is taken from the answer,
  // as the test does not know it beforehand.
  const std::string boundary = a.headers.Get("Content-Type").substr(31);
  std::string want;
  // Pairs of start and length, where the request gives inclusive ends: 12-15 is four bytes. The
  // parts come in the order asked, and overlapping ones are not merged.
  for (auto [start, length] :
       {std::pair{150000, 10}, {10, 10}, {150005, 10}, {12, 4}, {100, 100}}) {
    want += "\r\n--" + boundary + "\r\nContent-Range: bytes " + std::to_string(start) + "-" +
            std::to_string(start + length - 1) + "/200000\r\nContent-Type: text/plain; " +
            "charset=utf-8\r\n\r\n" + text.substr(start, length);
  }
  // Two more dashes after the boundary close the body.
  want += "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(a.body, want);
}

}  // namespace
}  // namespace vantry::http
