/*
 * Exercises a size-limited log file against a real temporary directory: lazy creation, appending,
 * rotation, removal of old backups and writes from several threads. A test seeds files, sets
 * Options, writes lines and then reads the directory back. Where rotation times or backup ages
 * matter, the clock comes from opt.now, so the outcome does not depend on the day of the run.
 * Clean-up can outlast the Write that set it off, so tests that expect rotation or removal call
 * WaitForCleanup before they look at what remains.
 */
#include "cmd/rotating_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fileutils/protected_files.h"
#include "testing/test_tree.h"

namespace vantry::cmd {
namespace {

namespace fs = std::filesystem;
using vantry::testing::TestTree;
using std::chrono::system_clock;

// 104857600 bytes, the limit that applies when a test leaves Options::max_size alone.
constexpr int64_t kLimit = int64_t{100} * 1024 * 1024;

// Gives each test its own directory and a fixed point in time. dir_ is initialised from tree_, so
// tree_ must stay declared before it.
class RotatingFileTest : public ::testing::Test {
 protected:
  // Sorted because directory_iterator promises no order; callers can then compare the whole
  // vector.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The file's modification time is the moment of the run, so a backup made here is old by its
  // name alone.
  void touch(const std::string& name) const { std::ofstream(dir_ + "/" + name) << "old\n"; }

  TestTree tree_;
  const std::string dir_ = tree_.root();
  // 2018-01-05 09:30:00.000 UTC
  system_clock::time_point t0_ = system_clock::from_time_t(1515144600);
};

TEST_F(RotatingFileTest, BackupNameCarriesUTCMilliseconds) {
  // The time goes between the stem and the last extension, with milliseconds padded to three
  // digits: 7 ms becomes ".007".
  EXPECT_EQ(RotatingFile::BackupName("/var/log/server.log", t0_ + std::chrono::milliseconds(7)),
            "/var/log/server-2018-01-05T09-30-00.007.log");
  // A bare name gets "./" as its directory, and without an extension nothing follows the time.
  EXPECT_EQ(RotatingFile::BackupName("server", t0_), "./server-2018-01-05T09-30-00.000");
  EXPECT_EQ(RotatingFile::BackupName("a/x.tar.log", t0_), "a/x.tar-2018-01-05T09-30-00.000.log");
}

TEST_F(RotatingFileTest, MakesDirectoryAndFileAtFirstWrite) {
  std::string path = dir_ + "/sub/deeper/server.log";
  {
    RotatingFile f(path);
    EXPECT_FALSE(fs::exists(dir_ + "/sub"));  // nothing before the first line
    ASSERT_TRUE(f.Write("one\n").ok());
    ASSERT_TRUE(f.Write("two\n").ok());
    f.WaitForCleanup();
  }
  EXPECT_EQ(TestTree::Read(path), "one\ntwo\n");
  struct stat st;
  // Looks at "sub", the upper of the two new directories, so parents made along the way are
  // covered too.
  ASSERT_EQ(::stat((dir_ + "/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0744 & ~[] {
    // umask can be read only by setting it, so the old value is put straight back. With a umask of
    // 077 the expected mode is 0700.
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }());
}

TEST_F(RotatingFileTest, AppendsToAnExistingFile) {
  std::string path = dir_ + "/server.log";
  std::ofstream(path) << "before\n";
  RotatingFile f(path);
  ASSERT_TRUE(f.Write("after\n").ok());
  EXPECT_EQ(TestTree::Read(path), "before\nafter\n");
  // One name means the append did not rotate.
  EXPECT_EQ(names().size(), 1u);
}

TEST_F(RotatingFileTest, RotatesAnExistingFileNearTheLimitBeforeTheLine) {
  std::string path = dir_ + "/server.log";
  { std::ofstream(path) << "x"; }
  fs::resize_file(path, kLimit - 100);  // sparse: costs no disk
  ::chmod(path.c_str(), 0600);
  RotatingFile::Options opt;
  opt.now = [this] { return t0_; };
  RotatingFile f(path, opt);
  std::string line(200, 'a');
  // The bytes already on disk count: kLimit - 100 + 200 is 100 over the limit, so the old file
  // must move away before the line goes in.
  ASSERT_TRUE(f.Write(line).ok());
  f.WaitForCleanup();
  EXPECT_EQ(TestTree::Read(path), line);
  std::string backup = dir_ + "/server-2018-01-05T09-30-00.000.log";
  ASSERT_TRUE(fs::exists(backup));
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(backup)), kLimit - 100);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the new file keeps the old one's permission
}

TEST_F(RotatingFileTest, RotatesWhenTheWrittenBytesWouldPassTheLimit) {
  std::string path = dir_ + "/app.log";
  RotatingFile::Options opt;
  opt.max_size = 10;
  system_clock::time_point now = t0_;
  // Captured by reference, so changing now moves the file's clock.
  opt.now = [&now] { return now; };
  RotatingFile f(path, opt);
  ASSERT_TRUE(f.Write("12345").ok());
  ASSERT_TRUE(f.Write("67890").ok());  // exactly the limit still fits
  now += std::chrono::seconds(1);
  // 10 + 3 passes 10. The backup takes the time of this rotation, 09:30:01, not that of the first
  // write.
  ASSERT_TRUE(f.Write("abc").ok());
  f.WaitForCleanup();
  EXPECT_EQ(TestTree::Read(path), "abc");
  EXPECT_EQ(TestTree::Read(dir_ + "/app-2018-01-05T09-30-01.000.log"), "1234567890");
  // A single line longer than the limit is refused and lost.
  EXPECT_FALSE(f.Write("this is far too long").ok());
  // The refusal must come before rotation as well, or path would no longer hold "abc".
  EXPECT_EQ(TestTree::Read(path), "abc");
}

TEST_F(RotatingFileTest, CleanupKeepsTenNewestAndDropsOldOnes) {
  std::string path = dir_ + "/server.log";
  // Twelve backups, one an hour before t0, the third newest with a compressed twin, plus one
  // 15 days old and files that only look like backups.
  std::vector<std::string> backups;
  // Newest first: backups[0] is from 08:30 on the same day, backups[11] from 21:30 the day before.
  for (int h = 1; h <= 12; ++h) {
    std::string name = fs::path(RotatingFile::BackupName(path, t0_ - std::chrono::hours(h)))
                           .filename();
    touch(name);
    backups.push_back(name);
  }
  // Shares its time with backups[2] and must not take up a second place among the ten.
  touch(backups[2] + ".gz");
  std::string ancient =
      fs::path(RotatingFile::BackupName(path, t0_ - std::chrono::hours(15 * 24))).filename();
  // This one falls outside the ten newest as well; the next test checks age on its own.
  touch(ancient);
  touch("server-2018-02-30T00-00-00.000.log");  // no such day: not a backup
  touch("server-notatime.log");
  touch("other-2018-01-05T08-30-00.000.log");

  RotatingFile::Options opt;
  system_clock::time_point now = t0_;
  opt.now = [&now] { return now; };
  RotatingFile f(path, opt);
  ASSERT_TRUE(f.Write("line\n").ok());  // the first open runs a clean-up
  f.WaitForCleanup();

  // backups[10], backups[11] and the ancient one are gone. Ten times are kept but eleven backup
  // files, because of the twin. Names that don't parse, or that start differently, are neither
  // removed nor counted.
  std::vector<std::string> want(backups.begin(), backups.begin() + 10);
  want.push_back(backups[2] + ".gz");
  want.push_back("other-2018-01-05T08-30-00.000.log");
  want.push_back("server-2018-02-30T00-00-00.000.log");
  want.push_back("server-notatime.log");
  want.push_back("server.log");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names(), want);
}

TEST_F(RotatingFileTest, CleanupRemovesBackupsOlderThanTheMaximumAge) {
  std::string path = dir_ + "/server.log";
  // 335 hours old against 337 below, one hour either side of 14 days. With just two backups the
  // limit of ten can't be what removes the older one.
  std::string young =
      fs::path(RotatingFile::BackupName(path, t0_ - std::chrono::hours(14 * 24 - 1))).filename();
  std::string old =
      fs::path(RotatingFile::BackupName(path, t0_ - std::chrono::hours(14 * 24 + 1))).filename();
  touch(young);
  touch(old);
  RotatingFile::Options opt;
  opt.now = [this] { return t0_; };
  RotatingFile f(path, opt);
  ASSERT_TRUE(f.Write("line\n").ok());
  f.WaitForCleanup();
  EXPECT_TRUE(fs::exists(dir_ + "/" + young));
  EXPECT_FALSE(fs::exists(dir_ + "/" + old));
}

TEST_F(RotatingFileTest, TheProtectedSetLearnsOfEveryFileItKeeps) {
  std::string path = dir_ + "/app.log";
  std::ofstream(path) << "from before\n";
  std::string young =
      fs::path(RotatingFile::BackupName(path, t0_ - std::chrono::hours(1))).filename();
  std::string old =
      fs::path(RotatingFile::BackupName(path, t0_ - std::chrono::hours(15 * 24))).filename();
  touch(young);
  touch(old);
  auto statOf = [](const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
  };
  // Taken now because the clean-up deletes the file, and its identity is still needed afterwards
  // to ask the set about it.
  const struct stat old_st = statOf(dir_ + "/" + old);

  // Declared before f, which gets a pointer to it, so that it outlives f.
  ProtectedFiles own;
  RotatingFile::Options opt;
  opt.max_size = 64;
  system_clock::time_point now = t0_;
  opt.now = [&now] { return now; };
  opt.protect = &own;
  RotatingFile f(path, opt);
  // Before the first line is written, the file and its backups are known.
  EXPECT_TRUE(own.Holds(statOf(path)));
  EXPECT_TRUE(own.Holds(statOf(dir_ + "/" + young)));
  EXPECT_TRUE(own.Holds(old_st));

  ASSERT_TRUE(f.Write("line\n").ok());
  f.WaitForCleanup();
  EXPECT_FALSE(fs::exists(dir_ + "/" + old));
  EXPECT_FALSE(own.Holds(old_st));  // its inode may now go to a file of anyone's

  now += std::chrono::seconds(1);
  // The file holds 12 + 5 = 17 bytes; 60 more make 77, over the limit of 64, while the line alone
  // still fits.
  ASSERT_TRUE(f.Write(std::string(60, 'x')).ok());  // rotates
  f.WaitForCleanup();
  // The clock has not moved since the rotation, so this gives the very name the backup received.
  const std::string rotated = RotatingFile::BackupName(path, now);
  EXPECT_EQ(TestTree::Read(rotated), "from before\nline\n");
  // Both the renamed file and its fresh successor must be held after a rotation.
  EXPECT_TRUE(own.Holds(statOf(rotated)));
  EXPECT_TRUE(own.Holds(statOf(path)));
}

TEST_F(RotatingFileTest, ConcurrentWritersNeverInterleave) {
  std::string path = dir_ + "/c.log";
  RotatingFile::Options opt;
  // 80 lines of 51 bytes fill 4080 of the 4096 bytes, so 800 lines force rotations while the
  // threads compete.
  opt.max_size = 4096;
  RotatingFile f(path, opt);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&f, t] {
      std::string line(50, static_cast<char>('a' + t));
      line.push_back('\n');
      // Results are dropped on purpose: the test judges the shape of the lines, not their number.
      for (int i = 0; i < 200; ++i) (void)f.Write(line);
    });
  }
  for (auto& t : threads) t.join();
  f.WaitForCleanup();
  for (const auto& e : fs::directory_iterator(dir_)) {
    std::istringstream in(TestTree::Read(e.path()));
    std::string line;
    while (std::getline(in, line)) {
      // A torn or mixed write would show as a wrong length or as a second letter within a line.
      ASSERT_EQ(line.size(), 50u);
      EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vantry::cmd
