#include "db/db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "db/coding.h"
#include "db/errors.h"
#include "db/meta.h"
#include "db/test_util.h"

namespace vantry::db {
namespace {

using testing::CheckDB;
using testing::Dump;
using testing::MustOpen;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(DBTest, PutGetReopen) {
  TempDir dir;
  const std::string path = dir.File("a.db");
  {
    auto db = MustOpen(path);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(db->Update([](Tx& tx) {
                    Result<Bucket*> b = tx.CreateBucket("config");
                    if (!b.ok()) return b.status();
                    return b.value()->Put("css", "body{}");
                  }).ok());
  }
  auto db = MustOpen(path);
  ASSERT_NE(db, nullptr);
  std::map<std::string, std::string> want = {{"config/", "<bucket>"}, {"config/css", "body{}"}};
  EXPECT_EQ(Dump(db.get()), want);
  EXPECT_TRUE(CheckDB(db.get()).ok());
}

}  // namespace
}  // namespace vantry::db
