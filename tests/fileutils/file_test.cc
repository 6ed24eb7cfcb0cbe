/*
 * Checks how file information, open handles and directory reads behave on a real file system,
 * using small trees that TestTree makes for the test. The plain cases open a path, read through
 * the handle and compare with what was written. The last test puts a file into the process-wide
 * set of the server's own files and follows the refusal through stat, open and directory listing.
 * That set outlives a single test, so the guard object has to take its entry out again.
 */
#include "fileutils/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "fileutils/protected_file.h"
#include "testing/test_tree.h"

namespace vantry::fileutils {
namespace {

using vantry::testing::ProtectedFile;
using vantry::testing::TestTree;

// The low nine permission bits stay where they are, while type and special bits move to fixed high
// positions. A sticky directory, S_IFDIR | S_ISVTX | 0777, becomes bits 31 and 20 plus 0777. A
// character device sets two bits, 26 and 21, and a block device only bit 26.
TEST(ModeFromStatTest, TypeAndSpecialBitsGoHigh) {
  struct Case {
    mode_t in;
    uint32_t want;
  };
  const Case cases[] = {
      {S_IFREG | 0644, 0644},
      {S_IFDIR | 0755, (1u << 31) | 0755},
      {S_IFLNK | 0777, (1u << 27) | 0777},
      {S_IFCHR | 0600, (1u << 26) | (1u << 21) | 0600},
      {S_IFBLK | 0600, (1u << 26) | 0600},
      {S_IFIFO | 0600, (1u << 25) | 0600},
      {S_IFSOCK | 0600, (1u << 24) | 0600},
      {S_IFREG | S_ISUID | S_ISGID | 0755, (1u << 23) | (1u << 22) | 0755},
      {S_IFDIR | S_ISVTX | 0777, (1u << 31) | (1u << 20) | 0777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ModeFromStat(c.in), c.want);
  }
}

TEST(FileHandleTest, ReadDirGivesEntriesWithTheirOwnInformation) {
  TestTree t;
  t.Write("d/file.txt", "12345");
  t.Mkdir("d/sub");
  t.Symlink("file.txt", "d/link");
  Result<FileHandle> dir = FileHandle::Open(t.path("d"), O_RDONLY);
  ASSERT_TRUE(dir.ok());
  Result<std::vector<FileInfo>> entries = dir->ReadDir();
  ASSERT_TRUE(entries.ok());
  // Three entries, so "." and ".." are not among them.
  ASSERT_EQ(entries->size(), 3u);
  for (const FileInfo& e : *entries) {
    SCOPED_TRACE(e.name);
    if (e.name == "file.txt") {
      EXPECT_EQ(e.size, 5);
      EXPECT_TRUE(e.is_regular());
    } else if (e.name == "sub") {
      EXPECT_TRUE(e.is_dir());
    } else {
      // The link is reported as a link and not as the regular file it points to, so entries are
      // not followed.
      EXPECT_EQ(e.name, "link");
      EXPECT_TRUE(e.is_symlink());
    }
  }
  // A second read gives the same entries again.
  EXPECT_EQ(dir->ReadDir()->size(), 3u);

  Result<FileHandle> file = FileHandle::Open(t.path("d/file.txt"), O_RDONLY);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->ReadDir().status().code(), std::errc::not_a_directory);
}

TEST(FileHandleTest, ReadAllReadsFilesOfAnySize) {
  TestTree t;
  for (const size_t size : {size_t{0}, size_t{1}, size_t{511}, size_t{512}, size_t{300000}}) {
    SCOPED_TRACE(size);
    std::string content(size, 'x');
    // The letters repeat after 26 bytes, so a chunk read twice or out of place changes the text,
    // which a run of one letter would hide.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
    const std::string p = t.Write("f", content);
    Result<FileHandle> f = FileHandle::Open(p, O_RDONLY);
    ASSERT_TRUE(f.ok());
    Result<std::string> all = f->ReadAll();
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(*all, content);
    // A hint that is too small still reads everything.
    ASSERT_TRUE(f->Seek(0, SEEK_SET).ok());
    EXPECT_EQ(*f->ReadAll(0), content);
  }
}

TEST(ServerFilesTest, StatOpenAndReadDirTakeThemForMissing) {
  TestTree t;
  const std::string db = t.Write("d/vantry.db", "the signing key");
  const std::string other = t.Write("d/other.txt", "other");
  ASSERT_EQ(::link(db.c_str(), t.path("d/hard").c_str()), 0);
  t.Symlink(db, "d/soft");
  // Added after the links exist: membership goes by device and inode, so the names made earlier
  // count too.
  const ProtectedFile guard(db);
  auto refused = [](const Status& s) { return s.code() == ErrProtectedFile; };

  for (const char* name : {"d/vantry.db", "d/hard", "d/soft"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(refused(StatPath(t.path(name)).status()));
    EXPECT_TRUE(refused(FileHandle::Open(t.path(name), O_RDONLY).status()));
    // Nothing is truncated on the way to the refusal.
    EXPECT_TRUE(refused(FileHandle::Open(t.path(name), O_RDWR | O_CREAT | O_TRUNC, 0644).status()));
  }
  // A hard link is the same inode, so even the stat that does not follow links is refused.
  EXPECT_TRUE(refused(LstatPath(t.path("d/hard")).status()));
  EXPECT_TRUE(LstatPath(t.path("d/soft")).ok());  // the link is a file of its own
  EXPECT_EQ(TestTree::Read(db), "the signing key");

  // The same truncation works on an unguarded neighbour, so the refusals above come from the guard
  // and not from the flags.
  Result<FileHandle> trunc = FileHandle::Open(other, O_WRONLY | O_TRUNC);
  ASSERT_TRUE(trunc.ok());
  EXPECT_EQ(trunc->Stat()->size, 0);

  Result<FileHandle> dir = FileHandle::Open(t.path("d"), O_RDONLY);
  ASSERT_TRUE(dir.ok());
  Result<std::vector<FileInfo>> entries = dir->ReadDir();
  ASSERT_TRUE(entries.ok());
  std::vector<std::string> names;
  for (const FileInfo& e : *entries) names.push_back(e.name);
  // Directory order is up to the file system, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  // Both names of the guarded inode are left out, and the symbolic link stays listed.
  EXPECT_EQ(names, (std::vector<std::string>{"other.txt", "soft"}));
}

}  // namespace
}  // namespace vantry::fileutils
