/*
 * Checks ServeDirectory from the outside: a request goes in with a root directory, and status,
 * headers and body are read from a ResponseRecorder. The fixture builds a fresh site on disk for
 * each test, and get() performs one GET against it. The tests cover index pages, listings,
 * redirects, missing files, byte ranges and the If-Modified-Since check.
 */
#include "staticgen/file_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "http/response_recorder.h"
#include "testing/temp_dir.h"

namespace vantry::staticgen {
namespace {

namespace fs = std::filesystem;

// Owns the temporary tree for one test. Nothing is shared between tests, so each may rely on
// exactly the files written in SetUp.
class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must run before the ofstream lines, which do not create directories and report nothing when
    // they fail.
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
  // An empty range or ims means the header is not sent, which differs from a header with an empty
  // value. The path is used both in the request and as the name to serve.
  http::ResponseRecorder get(const std::string& path, const std::string& range = "",
                             const std::string& ims = "") {
    http::Request r;
    r.method = "GET";
    r.path = path;
    if (!range.empty()) r.headers.Set("Range", range);
    if (!ims.empty()) r.headers.Set("If-Modified-Since", ims);
    http::ResponseRecorder w;
    ServeDirectory(root_, path, w, r);
    return w;
  }

  // The served directory, with room beside it for a file outside.
  vantry::testing::TempDir tmp_{"fileserver"};
  // Takes its value from tmp_, so the two declarations must keep this order.
  const std::string root_ = tmp_.File("site");
};

TEST_F(FileServerTest, Answers) {
  struct Case {
    std::string path;
    int code;
    std::string location, body;
  };
  // The file beside the root really exists. Without it the request with "/../" would answer 404
  // even if the lookup did climb out, and the row would prove nothing.
  const Case cases[] = {
      {"/", 200, "", "<h1>home</h1>"},
      {"", 200, "", "<h1>home</h1>"},
      {"/index.html", 301, "./", ""},
      {"/posts", 301, "posts/", ""},
      {"/style.css/", 301, "../style.css", ""},
      {"/posts/", 200, "", "<pre>\n<a href=\"a%26b.txt\">a&amp;b.txt</a>\n<a href=\"c.txt\">c.txt</a>\n</pre>\n"},
      // By the bare name: the slash of a directory plays no part in the order.
      {"/tree/", 200, "", "<pre>\n<a href=\"yaml/\">yaml/</a>\n<a href=\"yaml-frontmatter/\">"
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
    // For a redirect only the status and the Location header are checked.
    if (c.code != 301) {
      EXPECT_EQ(w.body(), c.body);
    }
  }
  // Tests for a prefix: the type may be followed by a charset parameter.
  EXPECT_EQ(get("/style.css").sent_headers().Get("Content-Type").rfind("text/css", 0), 0u);
  EXPECT_EQ(get("/missing").sent_headers().Get("X-Content-Type-Options"), "nosniff");
}

TEST_F(FileServerTest, RangesAndConditionalRequests) {
  http::ResponseRecorder w = get("/posts/a&b.txt", "bytes=2-4");
  EXPECT_EQ(w.code(), 206);
  EXPECT_EQ(w.body(), "234");
  EXPECT_EQ(w.sent_headers().Get("Content-Range"), "bytes 2-4/10");
  // The file has the ten bytes 0 to 9: a suffix of three starts at offset 7, and "8-" runs from
  // offset 8 to the end.
  EXPECT_EQ(get("/posts/a&b.txt", "bytes=-3").body(), "789");
  EXPECT_EQ(get("/posts/a&b.txt", "bytes=8-").body(), "89");
  // Offset 10 is one past the last byte, so the range cannot be met; Content-Range then gives only
  // the total.
  w = get("/posts/a&b.txt", "bytes=10-");
  EXPECT_EQ(w.code(), 416);
  EXPECT_EQ(w.sent_headers().Get("Content-Range"), "bytes */10");

  std::string modified = get("/posts/c.txt").sent_headers().Get("Last-Modified");
  ASSERT_FALSE(modified.empty());
  // A date equal to Last-Modified counts as unchanged. The file was written moments ago, so the
  // 2006 date in the next check is older and the file is sent in full.
  EXPECT_EQ(get("/posts/c.txt", "", modified).code(), 304);
  EXPECT_EQ(get("/posts/c.txt", "", "Mon, 02 Jan 2006 15:04:05 GMT").code(), 200);
}

}  // namespace
}  // namespace vantry::staticgen
