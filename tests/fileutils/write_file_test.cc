#include "fileutils/write_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fileutils/dir.h"
#include "fileutils/protected_files.h"
#include "testing/test_tree.h"

namespace vantry::fileutils {
namespace {

using vantry::testing::TestTree;

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The names of the temporary files in dir, as the system lists them.
std::vector<std::string> temporaries(const std::string& dir) {
  std::vector<std::string> names = entries(dir);
  std::erase_if(names, [](const std::string& n) { return !n.starts_with(kTemporaryPrefix); });
  return names;
}

WriteContent writes(std::string content) {
  return [content](FileHandle& f) { return f.Write(content); };
}

TEST(WriteFileTest, NewFileGetsItsContentAndPerm) {
  TestTree t;
  t.Mkdir("d");
  const Dir dir(t.root());
  const mode_t mask = ::umask(0);
  ::umask(mask);
  Result<FileInfo> info = WriteFile(dir, "/d/new.txt", 0776, writes("hello"));
  ASSERT_TRUE(info.ok()) << info.status().message();
  EXPECT_EQ(info->name, "new.txt");
  EXPECT_EQ(info->size, 5);
  EXPECT_EQ(TestTree::Read(t.path("d/new.txt")), "hello");
  EXPECT_EQ(TestTree::Perm(t.path("d/new.txt")), 0776 & ~mask);
  EXPECT_EQ(entries(t.path("d")), std::vector<std::string>{"new.txt"});
}

// A body that breaks off half-way: whoever reads the name meanwhile and afterwards sees the old
// content (or nothing), and no temporary file stays behind.
TEST(WriteFileTest, FailedWriteLeavesTheOldFileOrNone) {
  TestTree t;
  t.Write("d/a.txt", "old content");
  const Dir dir(t.root());
  const Status cut = Status::Error("unexpected end of the body");
  for (const char* name : {"/d/a.txt", "/d/b.txt"}) {
    SCOPED_TRACE(name);
    std::string seen_meanwhile;
    Result<FileInfo> info = WriteFile(dir, name, 0776, [&](FileHandle& f) {
      EXPECT_TRUE(f.Write("partial new").ok());
      seen_meanwhile = TestTree::Read(t.path("d/a.txt"));
      return cut;
    });
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.status().message(), cut.message());
    EXPECT_EQ(seen_meanwhile, "old content");
    EXPECT_EQ(TestTree::Read(t.path("d/a.txt")), "old content");
    EXPECT_EQ(entries(t.path("d")), std::vector<std::string>{"a.txt"});
  }
}

TEST(WriteFileTest, ReplacedFileKeepsItsPermissionBits) {
  TestTree t;
  t.Write("a.txt", "old", 0640);
  t.Write("x.sh", "old", 04755);
  const Dir dir(t.root());
  ASSERT_TRUE(WriteFile(dir, "/a.txt", 0776, writes("new")).ok());
  EXPECT_EQ(TestTree::Read(t.path("a.txt")), "new");
  EXPECT_EQ(TestTree::Perm(t.path("a.txt")), 0640u);
  // New content is no longer what was trusted to run as its owner.
  ASSERT_TRUE(WriteFile(dir, "/x.sh", 0776, writes("new")).ok());
  EXPECT_EQ(TestTree::Perm(t.path("x.sh")), 0755u);
  EXPECT_EQ(entries(t.root()), (std::vector<std::string>{"a.txt", "x.sh"}));
}

// A symbolic link stays one: its target gets the content, as an editor writing through it
// would do, also when the target does not exist yet.
TEST(WriteFileTest, SymbolicLinksAreWrittenThrough) {
  TestTree t;
  t.Write("real/target.txt", "old");
  t.Symlink("real/target.txt", "link.txt");
  t.Symlink("real/later.txt", "dangling.txt");
  const Dir dir(t.root());
  ASSERT_TRUE(WriteFile(dir, "/link.txt", 0776, writes("through")).ok());
  ASSERT_TRUE(WriteFile(dir, "/dangling.txt", 0776, writes("made")).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(t.path("link.txt")));
  EXPECT_TRUE(std::filesystem::is_symlink(t.path("dangling.txt")));
  EXPECT_EQ(TestTree::Read(t.path("real/target.txt")), "through");
  EXPECT_EQ(TestTree::Read(t.path("real/later.txt")), "made");
}

TEST(WriteFileTest, FailuresKeepTheirKind) {
  TestTree t;
  t.Mkdir("d/sub");
  t.Write("d/sub/keep.txt", "keep");
  const Dir dir(t.root());
  Result<FileInfo> missing_parent = WriteFile(dir, "/none/a.txt", 0776, writes("x"));
  EXPECT_EQ(missing_parent.status().code(), std::errc::no_such_file_or_directory);
  Result<FileInfo> onto_dir = WriteFile(dir, "/d/sub", 0776, writes("x"));
  EXPECT_EQ(onto_dir.status().code(), std::errc::is_a_directory);
  EXPECT_EQ(TestTree::Read(t.path("d/sub/keep.txt")), "keep");
  EXPECT_EQ(entries(t.path("d")), std::vector<std::string>{"sub"});
}

TEST(WriteFileTest, ReadOnlyFileStaysRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  TestTree t;
  t.Write("ro.txt", "old", 0444);
  const Dir dir(t.root());
  Result<FileInfo> info = WriteFile(dir, "/ro.txt", 0776, writes("new"));
  EXPECT_EQ(info.status().code(), std::errc::permission_denied);
  EXPECT_EQ(TestTree::Read(t.path("ro.txt")), "old");
}

// No temporary file can be made there, but the file itself may be written: it is, in place.
TEST(WriteFileTest, FileInAClosedDirectoryIsWrittenInPlace) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may add entries to any directory";
  TestTree t;
  t.Write("closed/a.txt", "old", 0666);
  ::chmod(t.path("closed").c_str(), 0555);
  const Dir dir(t.root());
  EXPECT_TRUE(WriteFile(dir, "/closed/a.txt", 0776, writes("new")).ok());
  EXPECT_EQ(WriteFile(dir, "/closed/b.txt", 0776, writes("new")).status().code(),
            std::errc::permission_denied);
  ::chmod(t.path("closed").c_str(), 0755);
  EXPECT_EQ(TestTree::Read(t.path("closed/a.txt")), "new");
  EXPECT_EQ(entries(t.path("closed")), std::vector<std::string>{"a.txt"});
}

// Two uploads of one name at the same time: each writes a temporary file of its own, and the
// one that ends last gives the content.
TEST(WriteFileTest, WritersOfOneNameDoNotMeet) {
  TestTree t;
  t.Write("same.txt", "old");
  const Dir dir(t.root());
  Result<FileInfo> outer = WriteFile(dir, "/same.txt", 0776, [&](FileHandle& f) {
    EXPECT_TRUE(f.Write("outer").ok());
    Result<FileInfo> inner = WriteFile(dir, "/same.txt", 0776, writes("inner"));
    EXPECT_TRUE(inner.ok());
    EXPECT_EQ(TestTree::Read(t.path("same.txt")), "inner");
    return Status();
  });
  ASSERT_TRUE(outer.ok());
  EXPECT_EQ(TestTree::Read(t.path("same.txt")), "outer");
  EXPECT_EQ(entries(t.root()), std::vector<std::string>{"same.txt"});
}

// While the content is written, the temporary file is one of the server's own files: no route
// lists it or reaches it by its name, so nobody writes into an upload that is under way. Once
// the write ends, well or not, it is an ordinary file again (the new content) or gone.
TEST(WriteFileTest, TemporaryFileIsHeldOnlyWhileWritten) {
  TestTree t;
  t.Write("d/a.txt", "old");
  const Dir dir(t.root());
  const ProtectedFiles& own = ProtectedFiles::Process();
  for (const bool fail : {true, false}) {
    SCOPED_TRACE(fail ? "failed write" : "whole write");
    struct stat written {};
    Result<FileInfo> info = WriteFile(dir, "/d/a.txt", 0666, [&](FileHandle& f) {
      EXPECT_EQ(::fstat(f.fd(), &written), 0);
      EXPECT_TRUE(own.Holds(written));
      const std::vector<std::string> temps = temporaries(t.path("d"));
      EXPECT_EQ(temps.size(), 1u);
      for (const std::string& temp : temps) {
        EXPECT_EQ(dir.Stat("/d/" + temp).status().code(), ErrProtectedFile);
      }
      Result<FileHandle> d = dir.OpenFile("/d", O_RDONLY | O_DIRECTORY, 0);
      EXPECT_TRUE(d.ok());
      if (d.ok()) {
        Result<std::vector<FileInfo>> listed = d->ReadDir();
        EXPECT_TRUE(listed.ok());
        if (listed.ok()) {
          EXPECT_EQ(listed->size(), 1u);
          for (const FileInfo& e : *listed) EXPECT_EQ(e.name, "a.txt");
        }
      }
      if (Status s = f.Write("new"); !s.ok()) return s;
      return fail ? Status::Error("cut") : Status();
    });
    EXPECT_EQ(info.ok(), !fail);
    EXPECT_FALSE(own.Holds(written));
    EXPECT_TRUE(own.empty());
    EXPECT_EQ(TestTree::Read(t.path("d/a.txt")), fail ? "old" : "new");
    EXPECT_TRUE(dir.Stat("/d/a.txt").ok());
    EXPECT_EQ(entries(t.path("d")), std::vector<std::string>{"a.txt"});
  }
}

// Nobody can make the temporary name of an upload beforehand: it holds random digits only, no
// process ID or counter that the last one gives away.
TEST(WriteFileTest, TemporaryNamesAreRandom) {
  TestTree t;
  const Dir dir(t.root());
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(WriteFile(dir, "/a.txt", 0666, [&](FileHandle& f) {
                  for (std::string& n : temporaries(t.root())) names.push_back(std::move(n));
                  return f.Write("x");
                }).ok());
  }
  ASSERT_EQ(names.size(), 2u);
  const size_t prefix = std::string_view(kTemporaryPrefix).size();
  std::vector<std::string_view> digits;
  for (const std::string& n : names) {
    const std::string_view rest = std::string_view(n).substr(prefix);
    EXPECT_EQ(rest.size(), 32u) << n;
    EXPECT_EQ(rest.find_first_not_of("0123456789abcdef"), std::string_view::npos) << n;
    digits.push_back(rest);
  }
  // Two random names differ in about 30 of 32 digits; a counter or a clock in a few.
  size_t differ = 0;
  for (size_t i = 0; i < std::min(digits[0].size(), digits[1].size()); ++i) {
    differ += digits[0][i] != digits[1][i];
  }
  EXPECT_GE(differ, 16u) << names[0] << " " << names[1];
}

// Another program of the machine (no route reaches the name) takes the temporary name before the
// rename: what it put there does not become the file. The write fails with no kind that reads as
// missing, refused or taken (an upload answers 500), the old file (or none) stays, and nothing
// is left under the temporary name.
TEST(WriteFileTest, TemporaryNameTakenByAnotherFileFailsTheWrite) {
  struct Case {
    const char* name;
    bool existed;
    bool replace;  // another file renamed over the temporary one, else the name removed
  };
  const Case cases[] = {
      {"/d/a.txt", true, true},
      {"/d/a.txt", true, false},
      {"/d/new.txt", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.replace ? " replaced" : " removed"));
    TestTree t;
    t.Write("d/a.txt", "old");
    const Dir dir(t.root());
    Result<FileInfo> info = WriteFile(dir, c.name, 0666, [&](FileHandle& f) {
      if (Status s = f.Write("new"); !s.ok()) return s;
      for (const std::string& temp : temporaries(t.path("d"))) {
        if (c.replace) {
          std::filesystem::rename(t.Write("intruder", "intruder"), t.path("d/" + temp));
        } else {
          std::filesystem::remove(t.path("d/" + temp));
        }
      }
      return Status();
    });
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.status().code(), std::errc::io_error) << info.status().message();
    EXPECT_EQ(TestTree::Read(t.path("d/a.txt")), "old");
    EXPECT_EQ(entries(t.path("d")), std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(ProtectedFiles::Process().empty());
  }
}

}  // namespace
}  // namespace vantry::fileutils
