/*
 * Checks CopyFile and CopyDir on real files: a test builds its source with TestTree, copies it,
 * and reads contents, modes and messages back from disk. Single files come first, then whole
 * trees, two of which go through Dir::Copy, where names are relative to a scope. A tree copy is
 * expected to carry on past a failing entry and return the failures as lines of one message.
 * Entries left out on purpose do not count as failures.
 */
#include "fileutils/copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "fileutils/deep_tree.h"
#include "fileutils/dir.h"
#include "fileutils/protected_file.h"
#include "testing/test_tree.h"

namespace vantry::fileutils {
namespace {

using vantry::testing::DeepTree;
using vantry::testing::DescriptorLimit;
using vantry::testing::kDeepLevels;
using vantry::testing::kSmallStack;
using vantry::testing::ProtectedFile;
using vantry::testing::RunOnStack;
using vantry::testing::TestTree;

TEST(CopyFileTest, MakesMissingParentsAndKeepsPermissionBits) {
  TestTree t;
  // This mode lacks the set-group-ID bit, which the chmod below adds, so the 02751 expected later
  // covers more than the nine rwx bits.
  const std::string src = t.Write("src.sh", "#!/bin/sh\n", 0751);
  ::chmod(src.c_str(), 02751);  // set-group-ID too
  ASSERT_TRUE(CopyFile(src, t.path("x/y/z/dst.sh")).ok());
  EXPECT_EQ(TestTree::Read(t.path("x/y/z/dst.sh")), "#!/bin/sh\n");
  EXPECT_EQ(TestTree::Perm(t.path("x/y/z/dst.sh")), 02751u);

  // An existing target is emptied first.
  t.Write("long.txt", "a much longer old content");
  ASSERT_TRUE(CopyFile(src, t.path("long.txt")).ok());
  // The old content is 25 bytes and the new one 10, so without truncation 15 old bytes would still
  // follow the script line.
  EXPECT_EQ(TestTree::Read(t.path("long.txt")), "#!/bin/sh\n");
}

TEST(CopyFileTest, MissingSourceCreatesNothing) {
  TestTree t;
  Status s = CopyFile(t.path("missing"), t.path("out/dst"));
  EXPECT_EQ(s.code(), std::errc::no_such_file_or_directory);
  // Looks for the parent, not just the target: the source has to prove readable before any missing
  // directory is made.
  EXPECT_FALSE(TestTree::Exists(t.path("out")));
}

TEST(CopyFileTest, RefusesAPipeInsteadOfWaitingForever) {
  TestTree t;
  // A plain read-only open of a FIFO blocks until a writer appears, and none ever does here, so a
  // copy that simply opened it would hang the test.
  ASSERT_EQ(::mkfifo(t.path("fifo").c_str(), 0644), 0);
  Status s = CopyFile(t.path("fifo"), t.path("dst"));
  EXPECT_EQ(s.code(), std::errc::invalid_argument);
  EXPECT_FALSE(TestTree::Exists(t.path("dst")));
}

TEST(CopyDirTest, CopiesTheTreeAndWhatLinksPointTo) {
  TestTree t;
  t.Mkdir("src", 0750);
  t.Write("src/a.txt", "a");
  t.Write("src/sub/deeper/b.txt", "b");
  t.Write("elsewhere.txt", "linked");
  t.Symlink(t.path("elsewhere.txt"), "src/link");
  const Dir d(t.root());
  ASSERT_TRUE(d.Copy("/src", "/dst").ok());
  EXPECT_EQ(TestTree::Read(t.path("dst/a.txt")), "a");
  EXPECT_EQ(TestTree::Read(t.path("dst/sub/deeper/b.txt")), "b");
  EXPECT_EQ(TestTree::Perm(t.path("dst")), 0750u);
  struct stat st;
  // lstat rather than stat, which would follow a copied link and report a regular file either way.
  ASSERT_EQ(::lstat(t.path("dst/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(TestTree::Read(t.path("dst/link")), "linked");
}

TEST(CopyDirTest, CollectsEveryFailureAndCopiesTheRest) {
  TestTree t;
  t.Write("src/good.txt", "g");
  t.Symlink(t.path("nowhere"), "src/broken");  // cannot be opened, whoever runs the test
  t.Write("src/sub/fine.txt", "f");
  t.Symlink(t.path("nowhere2"), "src/sub/broken2");

  Status one = CopyDir(t.path("src/sub"), t.path("only-sub"));
  ASSERT_FALSE(one.ok());
  const std::string one_msg = one.message();
  // One failure gives one line that ends in a newline, so counting newlines counts failures.
  EXPECT_EQ(std::count(one_msg.begin(), one_msg.end(), '\n'), 1);
  EXPECT_EQ(one_msg.back(), '\n');
  EXPECT_NE(one_msg.find("broken2"), std::string::npos);
  EXPECT_EQ(TestTree::Read(t.path("only-sub/fine.txt")), "f");

  // A nested directory's failures come as lines of their own, with no empty line between.
  Status both = CopyDir(t.path("src"), t.path("dst"));
  ASSERT_FALSE(both.ok());
  const std::string msg = both.message();
  // One line each for broken and sub/broken2. Wrapping the nested message as a further line would
  // add a third newline and leave an empty line.
  EXPECT_EQ(std::count(msg.begin(), msg.end(), '\n'), 2) << msg;
  EXPECT_EQ(msg.find("\n\n"), std::string::npos);
  EXPECT_EQ(TestTree::Read(t.path("dst/good.txt")), "g");
  EXPECT_EQ(TestTree::Read(t.path("dst/sub/fine.txt")), "f");
}

TEST(CopyDirTest, AReadOnlyDirectoryIsCopiedWhole) {
  TestTree t;
  t.Write("ro/sub/a.txt", "a");
  ::chmod(t.path("ro/sub").c_str(), 0555);
  ::chmod(t.path("ro").c_str(), 0555);
  // For an ordinary user a 0555 directory takes no new entries, so the copy can get its final mode
  // only after its contents are in place.
  ASSERT_TRUE(CopyDir(t.path("ro"), t.path("copy")).ok());
  EXPECT_EQ(TestTree::Read(t.path("copy/sub/a.txt")), "a");
  EXPECT_EQ(TestTree::Perm(t.path("copy")), 0555u);
  EXPECT_EQ(TestTree::Perm(t.path("copy/sub")), 0555u);
  ::chmod(t.path("copy/sub").c_str(), 0755);  // so that the tree can be removed
  ::chmod(t.path("copy").c_str(), 0755);
  ::chmod(t.path("ro/sub").c_str(), 0755);
  ::chmod(t.path("ro").c_str(), 0755);
}

TEST(CopyDirTest, ACopyIntoItselfEnds) {
  TestTree t;
  t.Write("src/a.txt", "a");
  t.Write("src/sub/b.txt", "b");
  const Dir d(t.root());
  // The target lies inside the source. A walk that picked up its own output would find copy below
  // sub, copy it into itself, and go on without end.
  ASSERT_TRUE(d.Copy("/src", "/src/sub/copy").ok());
  EXPECT_EQ(TestTree::Read(t.path("src/sub/copy/a.txt")), "a");
  EXPECT_EQ(TestTree::Read(t.path("src/sub/copy/sub/b.txt")), "b");
  EXPECT_FALSE(TestTree::Exists(t.path("src/sub/copy/sub/copy")));
}

TEST(CopyDirTest, DeepTreesAreCopiedAsFarAsPathsReach) {
  struct Case {
    size_t depth;
    bool whole;  // else the levels that no path can name end the copy with one failure
  };
  // Each level adds the two bytes "d/": 1500 levels make about 3000, which fits in a PATH_MAX of
  // 4096, while 10000 make about 20000.
  const Case cases[] = {
      {1500, true},
      {kDeepLevels, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    TestTree t;
    DeepTree tree(t.path("work"), c.depth, "leaf.txt");
    // The copy goes beside the chain under the same parent, so DeepTree's destructor removes it as
    // well.
    const std::string copy = tree.parent() + "/copy";
    Status s;
    {
      // The limit is process-wide. The enclosing block restores it before the checks below run.
      DescriptorLimit few(64);
      // s can be captured by reference because RunOnStack joins its thread before returning.
      RunOnStack(kSmallStack, [&] { s = CopyDir(tree.top(), copy); });
    }
    if (c.whole) {
      EXPECT_TRUE(s.ok()) << s.message();
      EXPECT_TRUE(TestTree::Exists(copy + "/" + tree.LeafRel()));
    } else {
      ASSERT_FALSE(s.ok());
      const std::string msg = s.message();
      // The first level that cannot be named ends that branch, so the thousands of levels below it
      // add no lines of their own.
      EXPECT_EQ(std::count(msg.begin(), msg.end(), '\n'), 1);
      EXPECT_NE(msg.find("File name too long"), std::string::npos);
      EXPECT_TRUE(TestTree::Exists(copy + "/d/d"));
    }
  }
}

TEST(CopyDirTest, LeavesOutTheServersFilesAndWhatTheFilterRefuses) {
  TestTree t;
  const std::string db = t.Write("src/vantry.db", "the signing key");
  t.Write("src/a.txt", "a");
  t.Write("src/private/x.txt", "x");
  t.Write("src/sub/secret.txt", "s");
  t.Write("src/sub/ok.txt", "ok");
  // The hard link shares the inode and the symbolic link resolves to it, so comparing path names
  // would miss both. Neither may turn up in the copy.
  ASSERT_EQ(::link(db.c_str(), t.path("src/hard").c_str()), 0);
  t.Symlink(db, "src/soft");
  const ProtectedFile guard(db);
  std::vector<std::string> asked;
  // The filter gets paths relative to the source, with no leading slash, such as "sub/secret.txt".
  const CopyFilter keep = [&](const std::string& rel) {
    asked.push_back(rel);
    return rel != "private" && rel != "sub/secret.txt";
  };
  ASSERT_TRUE(CopyDir(t.path("src"), t.path("dst"), keep).ok());
  std::vector<std::string> copied;
  for (const auto& e : std::filesystem::recursive_directory_iterator(t.path("dst"))) {
    copied.push_back(e.path().string().substr(t.path("dst/").size()));
  }
  // Directory iteration has no set order, so the list is sorted before it is compared.
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, (std::vector<std::string>{"a.txt", "sub", "sub/ok.txt"}));
  // A refused directory is not entered.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "private/x.txt"), 0);

  // Nor is one of them written over.
  EXPECT_EQ(CopyFile(t.path("src/a.txt"), db).code(), ErrProtectedFile);
  // The refusal has to come before the target is opened for truncation, or the content would
  // already be gone.
  EXPECT_EQ(TestTree::Read(db), "the signing key");
}

}  // namespace
}  // namespace vantry::fileutils
