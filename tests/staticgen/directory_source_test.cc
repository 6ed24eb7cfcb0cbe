/*
 * Serves a real directory tree through ServeFiles with a DirectorySource and inspects what a
 * ResponseRecorder caught. The fixture writes a small site into a temporary directory before each
 * test, and get() turns a path and optional headers into one recorded answer. Further tests count
 * the bytes that pass through SendFile, and compare a directory with an in-memory AssetBox of the
 * same content. That comparison holds only if both sides carry the same modification times, so the
 * test sets them on disk after the last write.
 */
#include "staticgen/directory_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "http/asset_box.h"
#include "http/response_recorder.h"
#include "testing/temp_dir.h"

namespace vantry::staticgen {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Gives each test its own site directory. One more file lies beside that directory, so a request
// that climbs out of the root would have something to find.
class DirectorySourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Directories come first: an ofstream does not create missing parents and would fail here
    // without a word. This call also creates root_ itself, which the path with ".." below needs in
    // order to resolve.
    fs::create_directories(root_ + "/posts");
    fs::create_directories(root_ + "/empty dir");
    fs::create_directories(root_ + "/tree/yaml");
    fs::create_directories(root_ + "/tree/yaml-frontmatter");
    std::ofstream(root_ + "/tree/yaml.txt") << "y";
    std::ofstream(root_ + "/index.html") << "<h1>home</h1>";
    std::ofstream(root_ + "/style.css") << "body{}";
    std::ofstream(root_ + "/posts/a&b.txt") << "0123456789";
    std::ofstream(root_ + "/posts/c.txt") << "c";
    std::ofstream(root_ + "/../fileserver-outside.txt") << "secret";
  }
  // Runs one GET and returns the recorder with the answer. The path goes in as it stands, with no
  // percent-decoding, so "&" and blanks are written literally. An empty range or ims leaves the
  // header out altogether instead of sending it empty.
  http::ResponseRecorder get(const std::string& path, const std::string& range = "",
                             const std::string& ims = "") {
    http::Request r;
    r.method = "GET";
    r.path = path;
    if (!range.empty()) r.headers.Set("Range", range);
    if (!ims.empty()) r.headers.Set("If-Modified-Since", ims);
    http::ResponseRecorder w;
    http::ServeFiles(DirectorySource(root_), path, w, r);
    return w;
  }

  // The served directory, with room beside it for a file outside.
  vantry::testing::TempDir tmp_{"fileserver"};
  // Initialised from tmp_, so it must stay declared after it.
  const std::string root_ = tmp_.File("site");
};

TEST_F(DirectorySourceTest, Answers) {
  struct Case {
    std::string path;
    int code;
    std::string location, body;
  };
  // The names under /tree/ are chosen for their order. Compared with the slash, "yaml/" would come
  // last, since "-" (0x2D) and "." (0x2E) sort before "/" (0x2F); by bare name "yaml" is a prefix
  // of the other two and comes first.
  const Case cases[] = {
      {"/", 200, "", "<h1>home</h1>"},
      {"", 200, "", "<h1>home</h1>"},
      {"/index.html", 301, "./", ""},
      {"/posts", 301, "posts/", ""},
      {"/style.css/", 301, "../style.css", ""},
      {"/posts/", 200, "",
       "<pre>\n<a href=\"a&amp;b.txt\">a&amp;b.txt</a>\n<a href=\"c.txt\">c.txt</a>\n</pre>\n"},
      // By the bare name: the slash of a directory plays no part in the order.
      {"/tree/", 200, "",
       "<pre>\n<a href=\"yaml/\">yaml/</a>\n<a href=\"yaml-frontmatter/\">"
       "yaml-frontmatter/</a>\n<a href=\"yaml.txt\">yaml.txt</a>\n</pre>\n"},
      {"/missing", 404, "", "404 page not found\n"},
      {"/Style.css", 404, "", "404 page not found\n"},
      {"/../fileserver-outside.txt", 404, "", "404 page not found\n"},  // never above the root
      {"/posts/../style.css", 200, "", "body{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    http::ResponseRecorder w = get(c.path);
    EXPECT_EQ(w.code(), c.code);
    EXPECT_EQ(w.sent_headers().Get("Location"), c.location);
    // Redirects are judged by status and Location alone; their body column is not compared.
    if (c.code != 301) {
      EXPECT_EQ(w.body(), c.body);
    }
  }
  // rfind with position 0 can match only at the start, so this is a prefix test that lets a
  // charset parameter follow.
  EXPECT_EQ(get("/style.css").sent_headers().Get("Content-Type").rfind("text/css", 0), 0u);
  EXPECT_EQ(get("/missing").sent_headers().Get("X-Content-Type-Options"), "nosniff");
}

TEST_F(DirectorySourceTest, RangesAndConditionalRequests) {
  // Both ends of a range are inclusive: 2-4 is three bytes of the ten. A leading minus counts from
  // the end, so -3 gives the bytes 7 to 9.
  http::ResponseRecorder w = get("/posts/a&b.txt", "bytes=2-4");
  EXPECT_EQ(w.code(), 206);
  EXPECT_EQ(w.body(), "234");
  EXPECT_EQ(w.sent_headers().Get("Content-Range"), "bytes 2-4/10");
  EXPECT_EQ(get("/posts/a&b.txt", "bytes=-3").body(), "789");
  EXPECT_EQ(get("/posts/a&b.txt", "bytes=8-").body(), "89");
  // The last byte is number 9, so a range starting at 10 holds nothing. The 416 answer reports the
  // full length, with "*" in place of a range.
  w = get("/posts/a&b.txt", "bytes=10-");
  EXPECT_EQ(w.code(), 416);
  EXPECT_EQ(w.sent_headers().Get("Content-Range"), "bytes */10");

  // The server's own date is sent back, so the test needs no knowledge of the file's time. An
  // equal date means "not modified"; the 2006 date is older than the file just written and brings
  // the full answer.
  std::string modified = get("/posts/c.txt").sent_headers().Get("Last-Modified");
  ASSERT_FALSE(modified.empty());
  EXPECT_EQ(get("/posts/c.txt", "", modified).code(), 304);
  EXPECT_EQ(get("/posts/c.txt", "", "Mon, 02 Jan 2006 15:04:05 GMT").code(), 200);
}

// Counts what goes out through SendFile: the bytes of a file on disk are streamed from the file,
// never read into memory first.
class SendFileCounter : public http::ResponseRecorder {
 public:
  Status SendFile(int fd, int64_t offset, int64_t length) override {
    // Adds the length asked for, whatever status the base class then returns. The call is passed
    // on so that body() still fills up and can be compared.
    sent_from_file_ += length;
    return ResponseRecorder::SendFile(fd, offset, length);
  }
  int64_t sent_from_file() const { return sent_from_file_; }

 private:
  int64_t sent_from_file_ = 0;
};

TEST_F(DirectorySourceTest, FileBodiesAreSentFromTheFile) {
  struct Case {
    std::string path, range, body;
  };
  const Case cases[] = {
      {"/posts/a&b.txt", "", "0123456789"},
      {"/posts/a&b.txt", "bytes=2-4", "234"},
      {"/", "", "<h1>home</h1>"},  // a directory's index.html
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.range);
    http::Request r;
    r.method = "GET";
    r.path = c.path;
    if (!c.range.empty()) r.headers.Set("Range", c.range);
    SendFileCounter w;
    http::ServeFiles(DirectorySource(root_), c.path, w, r);
    EXPECT_EQ(w.body(), c.body);
    // Equality with the body size shows that the whole body took this route. Bytes written in
    // another way would appear in body() but not in the count.
    EXPECT_EQ(w.sent_from_file(), static_cast<int64_t>(c.body.size()));
  }
  // The parts of a multipart answer too.
  http::Request r;
  r.method = "GET";
  r.headers.Set("Range", "bytes=0-1,8-9");
  SendFileCounter w;
  http::ServeFiles(DirectorySource(root_), "/posts/a&b.txt", w, r);
  // Two ranges of two bytes each make 4. Boundaries and part headers are part of the body too, but
  // they do not come from the file and are not counted.
  EXPECT_EQ(w.code(), 206);
  EXPECT_EQ(w.sent_from_file(), 4);
}

// What a client sees of an answer, with a fixed multipart boundary.
std::string answerOf(const http::ResponseRecorder& w) {
  std::string text = std::to_string(w.code()) + "\n";
  for (const auto& [k, v] : w.sent_headers().fields()) text += k + ": " + v + "\n";
  return http::FixedBoundary(text + "\n" + w.body(), w.sent_headers());
}

// Asks both sources the same questions and demands equal answers. No expected answer is written
// down, so a mistake made by both sides alike would pass here; the other tests pin the actual
// values.
TEST_F(DirectorySourceTest, AnswersAsTheAssetBoxWithTheSameTree) {
  constexpr int64_t kTime = 1514391590;
  // "logo" has no extension, which leaves its bytes to tell the type. The two "mode" directories
  // test the listing order: as full paths "mode/yaml-frontmatter/..." sorts before
  // "mode/yaml/...", because "-" precedes "/", yet a listing by bare name has to show yaml first.
  const std::map<std::string, std::string> files = {
      {"index.html", "<h1>home</h1>"},
      {"app.js", "console.log(1)\n"},
      {"logo", "\x89PNG\r\n\x1a\n...."},
      {"docs/a b.txt", "0123456789"},
      {"docs/notes/n.md", "# n"},
      {"mode/yaml/yaml.js", "y"},
      {"mode/yaml-frontmatter/yaml-frontmatter.js", "f"},
  };
  const std::shared_ptr<const AssetBox> box = MakeMemoryAssetBox(files, Time::FromUnixUTC(kTime));
  const std::string dir = root_ + "/alike";
  for (const auto& [name, content] : files) {
    fs::create_directories(fs::path(dir + "/" + name).parent_path());
    std::ofstream(dir + "/" + name) << content;
  }
  // Done after all files are written, because creating an entry changes the modification time of
  // its directory. The nanoseconds are zero since HTTP dates carry whole seconds only.
  const struct timespec times[2] = {{kTime, 0}, {kTime, 0}};
  for (const auto& e : fs::recursive_directory_iterator(dir))
    ASSERT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), times, 0), 0);
  // The iterator visits what lies below dir but not dir itself.
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);

  struct Case {
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // kTime written as an HTTP date, with its neighbours one second to either side: the smallest
  // step such a date can express.
  const std::string at = "Wed, 27 Dec 2017 16:19:50 GMT", before = "Wed, 27 Dec 2017 16:19:49 GMT",
                    after = "Wed, 27 Dec 2017 16:19:51 GMT";
  const Case cases[] = {
      {"/", {}},
      {"/index.html", {}},
      {"/docs", {}},
      {"/docs/", {}},
      {"/docs/", {{"If-Modified-Since", at}}},
      {"/mode/", {}},
      {"/app.js", {}},
      {"/logo", {}},
      {"/docs/a b.txt/", {}},
      {"/missing", {}},
      {"/Docs/", {}},
      {"/docs/a b.txt", {}},
      {"/docs/a b.txt", {{"Range", "bytes=2-4"}}},
      {"/docs/a b.txt", {{"Range", "bytes=8-9,0-1"}}},
      {"/docs/a b.txt", {{"Range", "bytes=20-"}}},
      {"/docs/a b.txt", {{"Range", "bytes=0-1"}, {"If-Range", after}}},
      {"/docs/a b.txt", {{"If-Modified-Since", at}}},
      {"/docs/a b.txt", {{"If-Unmodified-Since", before}}},
      // No name holds a NUL: the system would read the path only up to it.
      {"/docs/a b.txt\0.js"s, {}},
      {"/index.html\0"s, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.headers.empty() ? "" : " " + c.headers.front().second));
    http::Request r;
    r.method = "GET";
    r.path = c.path;
    for (const auto& [k, v] : c.headers) r.headers.Add(k, v);
    http::ResponseRecorder from_box, from_dir;
    http::ServeFiles(http::AssetBoxSource(*box), c.path, from_box, r);
    http::ServeFiles(DirectorySource(dir), c.path, from_dir, r);
    EXPECT_EQ(answerOf(from_dir), answerOf(from_box));
  }
}

}  // namespace
}  // namespace vantry::staticgen
