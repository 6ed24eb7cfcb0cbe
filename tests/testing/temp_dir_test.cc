/*
 * Checks cleanup at scope exit by copying the path out and looking for it once the owner is gone.
 */
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <utility>

namespace vantry::testing {
namespace {

namespace fs = std::filesystem;

TEST(TempDirTest, RemovesTheTreeEvenWhereATestLockedItUp) {
  std::string path;
  {
    TempDir dir("temp-dir-test");
    path = dir.path();
    ASSERT_TRUE(fs::is_directory(path));
    fs::create_directories(dir.File("a/b"));
    std::ofstream(dir.File("a/b/f")) << "x";
    ASSERT_EQ(::chmod(dir.File("a/b").c_str(), 0), 0);
    // 0500 stops b being removed from a, and 0 hides f, so an unprivileged run needs the
    // permission pass.
    ASSERT_EQ(::chmod(dir.File("a").c_str(), 0500), 0);
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(TempDirTest, AMovedDirectoryIsRemovedOnceByItsNewOwner) {
  TempDir first;
  const std::string path = first.path();
  {
    TempDir second = std::move(first);
    EXPECT_EQ(second.path(), path);
    // Empty, so first's own destructor removes nothing.
    EXPECT_TRUE(first.path().empty());
  }
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace vantry::testing
