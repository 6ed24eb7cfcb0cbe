/*
 * Tests how stat modes are translated and how an open FileHandle reads directories and files.
 * ModeFromStat is checked as a pure function. The handle tests open real paths in a TestTree, then
 * read through the handle, whose offset carries over from one read to the next.
 */
#include "fileutils/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fileutils/test_tree.h"

namespace vantry::fileutils {
namespace {

using vantry::testing::TestTree;

// The nine permission bits stay where they are, while type and special bits move to high
// positions. A regular file gets no type bit, and a character device gets two, 26 for a device and
// 21 for its kind.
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
  ASSERT_EQ(entries->size(), 3u);
  for (const FileInfo& e : *entries) {
    SCOPED_TRACE(e.name);
    if (e.name == "file.txt") {
      EXPECT_EQ(e.size, 5);
      EXPECT_TRUE(e.is_regular());
    } else if (e.name == "sub") {
      EXPECT_TRUE(e.is_dir());
    } else {
      EXPECT_EQ(e.name, "link");
      // The entry describes the link itself; following it would report a regular file of 5 bytes.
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
    // The letters repeat every 26 bytes, so a lost or doubled block of, say, 512 bytes shifts the
    // pattern and shows up.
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

}  // namespace
}  // namespace vantry::fileutils
