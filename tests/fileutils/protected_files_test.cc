/*
 * Tests the set that marks files as the server's own, by identity and not by name. A test adds a
 * file by path or by open descriptor, then asks with stat results whether the set holds a file or
 * encloses a directory. The tests use local sets, so they leave the process-wide one alone. The
 * last test checks how the refusal compares with ordinary error codes.
 */
#include "fileutils/protected_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/test_tree.h"

namespace vantry {
namespace {

using vantry::testing::TestTree;

// Follows symbolic links. The return type needs the word "struct", since the function stat hides
// the type of that name. A failed call is recorded and gives a zeroed struct: ASSERT macros cannot
// be used in a function that returns a value.
struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Describes a link itself, where statOf describes its target.
struct stat lstatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(ProtectedFilesTest, EveryNameOfTheFileCounts) {
  TestTree t;
  const std::string db = t.Write("data/vantry.db", "key");
  t.Write("other.txt", "x");
  ASSERT_EQ(::link(db.c_str(), t.path("hard").c_str()), 0);
  t.Symlink(db, "soft");
  ProtectedFiles set;
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.Holds(statOf(db)));

  ASSERT_TRUE(set.Add(db).ok());
  EXPECT_FALSE(set.empty());
  EXPECT_TRUE(set.Holds(statOf(db)));
  EXPECT_TRUE(set.Holds(statOf(t.path("hard"))));
  EXPECT_TRUE(set.Holds(statOf(t.path("soft"))));
  EXPECT_FALSE(set.Holds(lstatOf(t.path("soft"))));  // the link itself is a file of its own
  EXPECT_FALSE(set.Holds(statOf(t.path("other.txt"))));
  // Only the inode number is passed here, and another device may use the same number, so a true
  // answer is not proof. Holds gets the whole stat result.
  EXPECT_TRUE(set.MayHold(statOf(db).st_ino));

  const struct stat st = statOf(db);
  set.Remove(st.st_dev, st.st_ino);
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.Holds(st));
  EXPECT_FALSE(set.MayHold(st.st_ino));
}

TEST(ProtectedFilesTest, EnclosesTheDirectoriesOfTheFilesRealPlace) {
  TestTree t;
  t.Write("a/b/vantry.db", "key");
  t.Mkdir("c");
  t.Symlink(t.path("a"), "via");
  ProtectedFiles set;
  // Named through a link: the directories that hold the file are those of its real place.
  ASSERT_TRUE(set.Add(t.path("via/b/vantry.db")).ok());
  EXPECT_TRUE(set.Encloses(statOf(t.path("a/b"))));
  EXPECT_TRUE(set.Encloses(statOf(t.path("a"))));
  // The chain goes on above the file's own directory, up to "/".
  EXPECT_TRUE(set.Encloses(statOf(t.root())));
  EXPECT_TRUE(set.Encloses(statOf("/")));
  EXPECT_FALSE(set.Encloses(statOf(t.path("c"))));
  EXPECT_FALSE(set.Encloses(lstatOf(t.path("via"))));  // moving the link moves nothing held
  EXPECT_FALSE(set.Encloses(statOf(t.path("a/b/vantry.db"))));  // a file encloses nothing
}

// An open file counts by its descriptor: the name it was opened by may name another file by now.
TEST(ProtectedFilesTest, AnOpenFileCountsByItsDescriptor) {
  TestTree t;
  const std::string path = t.Write("a/upload.tmp", "partial");
  t.Mkdir("c");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const struct stat opened = statOf(path);
  // The open descriptor keeps the inode alive after the unlink. Its number therefore cannot go to
  // the new file written next, and the two files are sure to differ.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  t.Write("a/upload.tmp", "another");
  ProtectedFiles set;
  ASSERT_TRUE(set.AddOpenFile(fd, path).ok());
  EXPECT_TRUE(set.Holds(opened));
  EXPECT_FALSE(set.Holds(statOf(path)));
  EXPECT_TRUE(set.Encloses(statOf(t.path("a"))));
  EXPECT_TRUE(set.Encloses(statOf("/")));
  EXPECT_FALSE(set.Encloses(statOf(t.path("c"))));
  set.Remove(opened.st_dev, opened.st_ino);
  EXPECT_TRUE(set.empty());
  ::close(fd);
}

TEST(ProtectedFilesTest, AddingAMissingFileFailsAndAddsNothing) {
  TestTree t;
  ProtectedFiles set;
  EXPECT_EQ(set.Add(t.path("none")).code(), std::errc::no_such_file_or_directory);
  // The path is missing as well, yet the error is the one for a bad descriptor, so the descriptor
  // decides and not the name.
  EXPECT_EQ(set.AddOpenFile(-1, t.path("none")).code(), std::errc::bad_file_descriptor);
  EXPECT_TRUE(set.empty());
}

TEST(ProtectedFilesTest, TheRefusalReadsAsNotFound) {
  const Status s = ProtectedFileError("open", "/srv/vantry.db");
  EXPECT_EQ(s.code(), ErrProtectedFile);
  // One code equals two things: the special refusal and the general "not found". Callers that only
  // know the general kind treat the file as missing, while those that compare with
  // ErrProtectedFile can tell it apart.
  EXPECT_EQ(s.code(), std::errc::no_such_file_or_directory);
  EXPECT_NE(s.code(), std::errc::permission_denied);
  EXPECT_EQ(s.message(), "open /srv/vantry.db: one of the server's own files");
  // A real "not found" is not taken for it.
  EXPECT_NE(Status::FromErrno(ENOENT, "open", "/x").code(), ErrProtectedFile);
}

}  // namespace
}  // namespace vantry
