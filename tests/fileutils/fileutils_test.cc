/*
 * Tests the path functions on plain strings, and the creation and removal of directory trees on
 * disk. The string tests are tables of input and wanted result. The disk tests build a TestTree,
 * call MkdirAll or RemoveAll, and then look at what exists. Several of them run the call on a
 * small stack or with few descriptors, so that a cost growing with the depth of the tree shows as
 * a failure.
 */
#include "fileutils/fileutils.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>

#include "fileutils/deep_tree.h"
#include "testing/test_tree.h"

namespace vantry::fileutils {
namespace {

using vantry::testing::DeepTree;
using vantry::testing::DescriptorLimit;
using vantry::testing::kDeepLevels;
using vantry::testing::kSmallStack;
using vantry::testing::RunOnStack;
using vantry::testing::TestTree;

// "a/a/…/a", elements long.
std::string repeatedPath(size_t elements) {
  // The result has 2n - 1 characters: 2000 elements give 3999 and 20000 give 39999. An argument of
  // 0 gives "a" just as 1 does.
  std::string path = "a";
  for (size_t i = 1; i < elements; ++i) path.append("/a");
  return path;
}

TEST(SlashCleanTest, RootsAndCleans) {
  struct Case {
    std::string_view in, want;
  };
  // The path is treated as rooted before it is cleaned, so a ".." with nothing left to remove is
  // dropped: "../../x" gives "/x".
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
  // Without a root, a ".." that has nothing to cancel must stay. In "a/../.." the first one
  // cancels "a" and the second remains, giving "..".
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
  // The second part is appended even with its leading slash, and the whole is cleaned afterwards:
  // "/srv/a" and "/../b" make "/srv/a/../b", then "/srv/b".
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
  // An existing last element counts as success only when it is a directory.
  EXPECT_EQ(MkdirAll(t.path("file"), 0755).code(), std::errc::not_a_directory);
}

TEST(MkdirAllTest, PathsOfThousandsOfElements) {
  struct Case {
    size_t elements;
    bool made;  // else the path is too long to name, and nothing of it is made
  };
  const Case cases[] = {
      {2000, true},  // just below PATH_MAX
      {20000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elements);
    TestTree t;
    const std::string path = t.path(repeatedPath(c.elements));
    // Checks the test's own setup. With a PATH_MAX of 4096, the 3999 characters of the short case
    // leave at most 96 for the root of the tree and its slash.
    ASSERT_EQ(path.size() < PATH_MAX, c.made);
    Status s;
    // The small stack is there to catch a call that recurses once for each element of the path.
    RunOnStack(kSmallStack, [&] { s = MkdirAll(path, 0755); });
    if (c.made) {
      ASSERT_TRUE(s.ok()) << s.message();
      EXPECT_TRUE(TestTree::Exists(path));
      RunOnStack(kSmallStack, [&] { s = RemoveAll(t.path("a")); });
      EXPECT_TRUE(s.ok()) << s.message();
    } else {
      EXPECT_EQ(s.code(), std::errc::filename_too_long);
    }
    // Holds for both cases: the short tree was removed again, and the long path failed before even
    // its first element was made.
    EXPECT_FALSE(TestTree::Exists(t.path("a")));
  }
}

TEST(RemoveAllTest, RemovesATreeDeeperThanAPathCanName) {
  TestTree t;
  DeepTree tree(t.path("work"), kDeepLevels, "leaf.txt");
  ASSERT_TRUE(tree.TopExists());
  Status s;
  {
    // With 64 descriptors the removal cannot hold one open for each level of a tree this deep. The
    // inner block ends the limit before the checks run.
    DescriptorLimit few(64);
    RunOnStack(kSmallStack, [&] { s = RemoveAll(tree.top()); });
  }
  EXPECT_TRUE(s.ok()) << s.message();
  EXPECT_FALSE(tree.TopExists());
}

// Past the first levels a directory is read afresh after each subdirectory, the entries that
// failed left out: the removal ends, and takes everything else.
TEST(RemoveAllTest, AFailureDeepDownEndsTheRemovalWithEverythingElseGone) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may remove entries of any directory";
  TestTree t;
  std::string deep = "top";
  // Thirty levels put the failing directory beyond the first ones, where directories are read
  // afresh.
  for (int i = 0; i < 30; ++i) deep += "/d";
  t.Write(deep + "/a.txt", "a");
  t.Write(deep + "/locked/kept.txt", "k");
  t.Write(deep + "/sub/x.txt", "x");
  t.Write(deep + "/z.txt", "z");
  ::chmod(t.path(deep + "/locked").c_str(), 0555);
  // Deleting kept.txt needs write permission on "locked", which mode 0555 takes away. "locked" and
  // its parents then stay because they are not empty.
  Status s = RemoveAll(t.path("top"));
  EXPECT_EQ(s.code(), std::errc::permission_denied);
  // The message names the entry that failed first, not a parent that could not be removed as a
  // result.
  EXPECT_NE(s.message().find("kept.txt"), std::string::npos) << s.message();
  EXPECT_TRUE(TestTree::Exists(t.path(deep + "/locked/kept.txt")));
  for (const char* gone : {"/a.txt", "/sub", "/z.txt"}) {
    EXPECT_FALSE(TestTree::Exists(t.path(deep + gone))) << gone;
  }
  ::chmod(t.path(deep + "/locked").c_str(), 0755);
  // With the permission back, a second call finishes what the first one left, so a partly removed
  // tree can be tried again.
  EXPECT_TRUE(RemoveAll(t.path("top")).ok());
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

  // Nothing to remove is a success, also when the parent is missing.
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
