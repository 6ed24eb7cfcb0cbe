/*
 * Checks the two steps from a file name to its media type: ExtensionOf cuts off the extension, dot
 * included, and TypeByExtension looks it up. Both give an empty string when there is nothing to
 * find, so the first result can go straight into the second.
 */
#include "http/mime.h"

#include <gtest/gtest.h>

namespace vantry::http {
namespace {

TEST(ExtensionOfTest, FromTheLastDotOfTheLastElement) {
  EXPECT_EQ(ExtensionOf(".bashrc"), ".bashrc");
  EXPECT_EQ(ExtensionOf("archive.tar.gz"), ".gz");
  EXPECT_EQ(ExtensionOf("README"), "");
  EXPECT_EQ(ExtensionOf("/static/js/app.js"), ".js");
  // The only dot is in a directory name, so a search over the whole path would give ".old/README".
  EXPECT_EQ(ExtensionOf("/photos.old/README"), "");
}

TEST(TypeByExtensionTest, ExactThenLowerCase) {
  EXPECT_EQ(TypeByExtension(".jpg"), "image/jpeg");
  EXPECT_EQ(TypeByExtension(".JPG"), "image/jpeg");
  EXPECT_EQ(TypeByExtension(".Mp4"), "video/mp4");
  EXPECT_EQ(TypeByExtension(".json"), "application/json");
  EXPECT_EQ(TypeByExtension(".html"), "text/html; charset=utf-8");
  EXPECT_EQ(TypeByExtension(""), "");
  EXPECT_EQ(TypeByExtension(".zzqq"), "");
}

TEST(TypeByExtensionTest, TheBrowserApplicationsFilesOnEverySystem) {
  // Built in, so the asset box answers the same whatever media-type files the system has.
  struct Case {
    std::string_view extension, want;
  };
  const Case cases[] = {
      {".css", "text/css; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
      {".webmanifest", "application/manifest+json"},
  };
  for (const Case& c : cases) {
    // Names the failing row's extension, since the rows share one check.
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(TypeByExtension(c.extension), c.want);
  }
}

}  // namespace
}  // namespace vantry::http
