#include "fileutils/fileutils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/test_tree.h"

namespace vantry::fileutils {
namespace {

using vantry::testing::TestTree;

TEST(SlashCleanTest, RootsAndCleans) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"a/b/", "/a/b"},
      {"a/b", "/a/b"},
      {"//x/./y", "/x/y"},
      {"/a/../../b", "/b"},  // cannot climb above the root
      {"..", "/"},
      {"/..", "/"},
      {"../../x", "/x"},
      {"/a/b/c/../../..", "/"},
      {"/a/b/../c/./d/", "/a/c/d"},
      {"/a/.b/..c/c..", "/a/.b/..c/c.."},  // dots inside names are names
      {"/...", "/..."},
      {"/a b/ü?#", "/a b/ü?#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SlashClean(c.in), c.want);
  }
}

TEST(CleanPathTest, KeepsRelativePathsRelative) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"a/../..", ".."},
      {"../a", "../a"},
      {"../../a/../b", "../../b"},
      {"./a//b/", "a/b"},
      {"a/./..", "."},
      {"srv/a/../b", "srv/b"},
      {"/srv/a/", "/srv/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.want);
  }
}

TEST(PathPartsTest, BaseNameAndDirName) {
  EXPECT_EQ(BaseName("/srv/a/"), "a");
  EXPECT_EQ(BaseName("/"), "/");
  EXPECT_EQ(BaseName("x"), "x");
  EXPECT_EQ(BaseName(""), ".");
  EXPECT_EQ(DirName("/srv/a"), "/srv");
  EXPECT_EQ(DirName("/a"), "/");
  EXPECT_EQ(DirName("a"), ".");
  EXPECT_EQ(JoinPath("/srv/a", "/../b"), "/srv/b");
  EXPECT_EQ(JoinPath(".", "x/"), "x");
}

TEST(MkdirAllTest, MakesEveryLevelAndAcceptsAnExistingDirectory) {
  TestTree t;
  ASSERT_TRUE(MkdirAll(t.path("a/b/c"), 0755).ok());
  struct stat st;
  ASSERT_EQ(::stat(t.path("a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(MkdirAll(t.path("a/b"), 0755).ok());
  EXPECT_TRUE(MkdirAll(t.path("a/b/c/"), 0755).ok());

  t.Write("file", "x");
  Status s = MkdirAll(t.path("file/sub"), 0755);
  EXPECT_EQ(s.code(), std::errc::not_a_directory);
  EXPECT_EQ(MkdirAll(t.path("file"), 0755).code(), std::errc::not_a_directory);
}

TEST(RemoveAllTest, RemovesTreesButNeverFollowsLinks) {
  TestTree t;
  t.Write("outside/keep.txt", "keep");
  t.Write("victim/a/b/c.txt", "x");
  t.Write("victim/d.txt", "y");
  t.Symlink(t.path("outside"), "victim/link");
  ASSERT_TRUE(RemoveAll(t.path("victim")).ok());
  EXPECT_FALSE(TestTree::Exists(t.path("victim")));
  EXPECT_EQ(TestTree::Read(t.path("outside/keep.txt")), "keep");

  EXPECT_TRUE(RemoveAll(t.path("missing")).ok());
  EXPECT_TRUE(RemoveAll(t.path("missing/deeper")).ok());

  // A link itself is removed, its target kept.
  t.Symlink(t.path("outside"), "link2");
  ASSERT_TRUE(RemoveAll(t.path("link2")).ok());
  EXPECT_FALSE(TestTree::Exists(t.path("link2")));
  EXPECT_TRUE(TestTree::Exists(t.path("outside/keep.txt")));
}

}  // namespace
}  // namespace vantry::fileutils
