/*
 * Checks Dir, which maps names onto paths below a scope directory and runs file operations on the
 * result. The first test covers Resolve alone, with plain strings; the others work on a TestTree
 * and look at both the returned status and what is left on disk. Together they fix which error
 * each refusal gives: not found for a NUL in a name, invalid argument for operations on the root
 * itself, and separate codes for a protected file and for a directory that holds one.
 */
#include "fileutils/dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "fileutils/protected_file.h"
#include "testing/test_tree.h"

namespace vantry::fileutils {
namespace {

using namespace std::string_view_literals;
using vantry::testing::ProtectedFile;
using vantry::testing::TestTree;

TEST(DirResolveTest, NamesNeverLeaveTheScope) {
  struct Case {
    std::string_view dir, name, want;
  };
  // A ".." at the top of the scope is dropped, not applied to the scope's own path.
  // "/b/c/../d/../../.." goes b, b/c, b, b/d, b, root, and the last ".." stays at root, giving
  // "/srv/a". Dots in the scope itself do count: "../up" keeps its "..".
  const Case cases[] = {
      {"/srv/a", "/x", "/srv/a/x"},
      {"/srv/a", "x", "/srv/a/x"},
      {"/srv/a", "/../x", "/srv/a/x"},
      {"/srv/a", "../../x", "/srv/a/x"},
      {"/srv/a", "/b/../../x", "/srv/a/x"},       // ".." one level down
      {"/srv/a", "/b/c/../../../x", "/srv/a/x"},  // two levels down
      {"/srv/a", "/b/c/../d/../../..", "/srv/a"},
      {"/srv/a", "/", "/srv/a"},
      {"/srv/a", "", "/srv/a"},
      {"/srv/a", "/..", "/srv/a"},
      {"/srv/a", "b/./c//d/", "/srv/a/b/c/d"},
      {"/srv/a/", "x", "/srv/a/x"},
      {"/srv/../srv/a", "x", "/srv/a/x"},
      {"", "x", "x"},  // the working directory
      {"", "/", "."},
      {"", "/../../x", "x"},
      {"rel/dir", "/../y", "rel/dir/y"},
      {"../up", "../../z", "../up/z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " + " + std::string(c.name));
    const Dir d{std::string(c.dir)};
    std::optional<std::string> got = d.Resolve(c.name);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
  // The sv suffix keeps the NUL inside the view, with length 3; as a C string the name would end
  // after "a".
  EXPECT_FALSE(Dir("/srv/a").Resolve("a\0b"sv).has_value());
  // One NUL byte is not the empty name, which would resolve to the scope itself.
  EXPECT_FALSE(Dir("/srv/a").Resolve("\0"sv).has_value());
}

TEST(DirTest, NulInANameIsNotFoundForEveryOperation) {
  TestTree t;
  t.Write("a", "x");
  const Dir d(t.root());
  // Both shortcuts lead to the existing file: cut at the NUL this is "/a", and with the dots
  // resolved first "a\0" is dropped by the ".." and "/a" remains. The NUL must therefore be looked
  // for in the raw name.
  const std::string_view bad = "/a\0/../a"sv;
  auto not_found = [](const Status& s) { return s.code() == std::errc::no_such_file_or_directory; };
  EXPECT_TRUE(not_found(d.Mkdir(bad, 0755)));
  EXPECT_TRUE(not_found(d.OpenFile(bad, O_RDONLY, 0).status()));
  EXPECT_TRUE(not_found(d.Stat(bad).status()));
  EXPECT_TRUE(not_found(d.RemoveAll(bad)));
  // Operations with two names are tried with the bad one on either side, since each has to be
  // checked.
  EXPECT_TRUE(not_found(d.Rename(bad, "/b")));
  EXPECT_TRUE(not_found(d.Rename("/a", bad)));
  EXPECT_TRUE(not_found(d.Copy(bad, "/b")));
  EXPECT_TRUE(not_found(d.Copy("/a", bad)));
  EXPECT_EQ(d.Stat(bad).status().message(), "file does not exist");
  EXPECT_EQ(TestTree::Read(t.path("a")), "x");
}

TEST(DirTest, OperationsThatWouldDestroyTheRootAreInvalid) {
  TestTree t;
  t.Write("a", "x");
  t.Write("b/c", "y");
  const Dir d(t.root());
  struct Case {
    const char* what;
    Status got;
  };
  // The calls run while the array is being built, so all of them have acted on the tree before the
  // first result is checked. Names are compared once resolved: "/b/../.." and ".." are the root,
  // "/b/../a" is "/a", and "b/" is "/b".
  const Case cases[] = {
      {"RemoveAll /", d.RemoveAll("/")},
      {"RemoveAll empty", d.RemoveAll("")},
      {"RemoveAll /b/../..", d.RemoveAll("/b/../..")},
      {"Rename from /", d.Rename("/", "/z")},
      {"Rename to /", d.Rename("/a", "/")},
      {"Copy from /", d.Copy("/", "/z")},
      {"Copy to /", d.Copy("/a", "..")},
      {"Copy onto itself", d.Copy("/a", "/b/../a")},
      {"Copy dir onto itself", d.Copy("/b", "b/")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got.code(), std::errc::invalid_argument);
  }
  EXPECT_EQ(TestTree::Read(t.path("a")), "x");
  EXPECT_EQ(TestTree::Read(t.path("b/c")), "y");
  // A rename or copy of the root must fail before it creates its target.
  EXPECT_FALSE(TestTree::Exists(t.path("z")));
}

TEST(DirTest, MkdirMakesEveryLevel) {
  TestTree t;
  const Dir d(t.root());
  ASSERT_TRUE(d.Mkdir("/a/b/c", 0755).ok());
  Result<FileInfo> info = d.Stat("/a/b/c");
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->is_dir());
  // A directory that already exists is a success, as with mkdir -p.
  EXPECT_TRUE(d.Mkdir("/a/b", 0755).ok());
}

TEST(DirTest, OpenFileStreamsAndKeepsErrorKinds) {
  TestTree t;
  const Dir d(t.root());
  {
    Result<FileHandle> f = d.OpenFile("/new.bin", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_TRUE(f.ok()) << f.status().message();
    ASSERT_TRUE(f->Write("hello world").ok());
    ASSERT_TRUE(f->Close().ok());
  }
  // O_EXCL makes a second create fail, and the caller must be able to tell file_exists from other
  // errors.
  Result<FileHandle> again = d.OpenFile("/new.bin", O_WRONLY | O_CREAT | O_EXCL, 0644);
  EXPECT_EQ(again.status().code(), std::errc::file_exists);

  // The leading ".." is dropped, so this opens the file written above.
  Result<FileHandle> f = d.OpenFile("../new.bin", O_RDONLY, 0);
  ASSERT_TRUE(f.ok());
  // Offset 6 skips "hello ", and ReadAll goes on from there, leaving "world".
  Result<int64_t> off = f->Seek(6, SEEK_SET);
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(*off, 6);
  Result<std::string> rest = f->ReadAll();
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(*rest, "world");

  EXPECT_EQ(d.OpenFile("/missing", O_RDONLY, 0).status().code(),
            std::errc::no_such_file_or_directory);
}

TEST(DirTest, StatFollowsALinkOutOfTheScope) {
  TestTree t;
  t.Write("outside/secret.txt", "0123456789");
  t.Mkdir("scope");
  t.Symlink(t.path("outside/secret.txt"), "scope/link");
  const Dir d(t.path("scope"));
  Result<FileInfo> info = d.Stat("/link");
  ASSERT_TRUE(info.ok());
  // Ten bytes is the target's size; a stat of the link itself would give the length of the path it
  // stores.
  EXPECT_EQ(info->size, 10);
  EXPECT_FALSE(info->is_symlink());
  // The name comes from the path asked for, not from the target, which is called secret.txt.
  EXPECT_EQ(info->name, "link");
  // The root's own name is the scope directory's.
  Result<FileInfo> root = d.Stat("/");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->name, "scope");
  EXPECT_TRUE(root->is_dir());
}

TEST(DirTest, RenameAndRemoveAll) {
  TestTree t;
  t.Write("a/b.txt", "x");
  const Dir d(t.root());
  ASSERT_TRUE(d.Rename("/a", "/c").ok());
  EXPECT_EQ(TestTree::Read(t.path("c/b.txt")), "x");
  EXPECT_EQ(d.Rename("/a", "/d").code(), std::errc::no_such_file_or_directory);
  ASSERT_TRUE(d.RemoveAll("/c").ok());
  EXPECT_FALSE(TestTree::Exists(t.path("c")));
  // Removing what is no longer there succeeds, unlike the rename of a missing source above.
  EXPECT_TRUE(d.RemoveAll("/c").ok());
}

TEST(DirTest, EmptyDirIsTheWorkingDirectory) {
  TestTree t;
  t.Write("here.txt", "abc");
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(t.root().c_str()), 0);
  const Dir d;
  Result<FileInfo> info = d.Stat("/../here.txt");
  // The results go into plain variables because a failing ASSERT returns at once, which would
  // leave the whole process in the temporary directory. Only after the chdir back are they
  // checked.
  const bool ok = info.ok();
  const int64_t size = ok ? info->size : -1;
  ASSERT_EQ(::chdir(old), 0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(size, 3);
}

TEST(DirTest, TheServersFilesAreNeitherMovedNorReplacedNorRemoved) {
  TestTree t;
  const std::string db = t.Write("data/vantry.db", "the signing key");
  t.Write("data/notes.txt", "notes");
  t.Write("other.txt", "other");
  ASSERT_EQ(::link(db.c_str(), t.path("hard").c_str()), 0);
  t.Symlink(db, "soft");
  t.Symlink(t.path("data"), "linkdir");
  const ProtectedFile guard(db);
  const Dir d(t.root());
  // Two codes are told apart: ErrProtectedFile when the name leads to the file itself,
  // permission_denied when a directory holding it would be moved or removed.
  auto refused = [](const Status& s) { return s.code() == ErrProtectedFile; };
  auto denied = [](const Status& s) { return s.code() == std::errc::permission_denied; };

  EXPECT_TRUE(denied(d.RemoveAll("/data")));
  EXPECT_TRUE(denied(d.Rename("/data", "/moved")));
  // Three routes to one file: its own path, a second hard link and a symbolic link. Each is tried
  // as source and as target.
  for (const char* name : {"/data/vantry.db", "/hard", "/soft"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(refused(d.RemoveAll(name)));
    EXPECT_TRUE(refused(d.Rename(name, "/moved")));
    EXPECT_TRUE(refused(d.Rename("/other.txt", name)));
    EXPECT_TRUE(refused(d.Copy(name, "/copied")));
    EXPECT_TRUE(refused(d.Copy("/other.txt", name)));
    EXPECT_TRUE(refused(d.Stat(name).status()));
    // Here the protected file stands where a parent directory would be, and the same code is
    // expected rather than a not-a-directory error.
    EXPECT_TRUE(refused(d.Mkdir(std::string(name) + "/sub", 0755)));
  }
  EXPECT_EQ(TestTree::Read(db), "the signing key");
  for (const char* name : {"other.txt", "hard", "soft", "data/notes.txt"}) {
    EXPECT_TRUE(TestTree::Exists(t.path(name))) << name;
  }
  EXPECT_FALSE(TestTree::Exists(t.path("moved")));
  EXPECT_FALSE(TestTree::Exists(t.path("copied")));

  // A copy of the directory leaves the file out; what else it holds moves and goes freely,
  // and so does a link to the directory (the directory stays where it is).
  ASSERT_TRUE(d.Copy("/data", "/copy").ok());
  EXPECT_EQ(TestTree::Read(t.path("copy/notes.txt")), "notes");
  EXPECT_FALSE(TestTree::Exists(t.path("copy/vantry.db")));
  ASSERT_TRUE(d.Rename("/data/notes.txt", "/notes.txt").ok());
  // Only the link goes. Following it would reach "/data", whose removal is denied above.
  ASSERT_TRUE(d.RemoveAll("/linkdir").ok());
  EXPECT_EQ(TestTree::Read(db), "the signing key");
}

}  // namespace
}  // namespace vantry::fileutils
