/*
 * Checks which page ids a Freelist hands out, when freed pages become usable, and how the list
 * survives a round trip through a page. Pages enter through SetFree, or through Free under a
 * transaction id, which holds them back until Release reaches that id or Rollback drops them.
 * Allocate returns the first id of a run, or 0 when no run is long enough.
 */
#include "db/freelist.h"

#include <gtest/gtest.h>

#include <vector>

#include "db/coding.h"
#include "db/errors.h"

namespace vantry::db {
namespace {

TEST(FreelistTest, AllocatesFirstRunLowestFirst) {
  Freelist fl;
  fl.SetFree({3, 4, 6, 7, 8, 12});
  // 3 and 4 make a run of only two, so the lowest run of three starts at 6. That leaves {3, 4,
  // 12}, where the next request for three fails.
  EXPECT_EQ(fl.Allocate(3), 6u);
  EXPECT_EQ(fl.Allocate(3), 0u);
  EXPECT_EQ(fl.Allocate(1), 3u);
  EXPECT_EQ(fl.Allocate(1), 4u);
  EXPECT_EQ(fl.Allocate(1), 12u);
  EXPECT_EQ(fl.Allocate(1), 0u);
}

TEST(FreelistTest, ReusesPagesOnlyAfterOlderReadersClose) {
  Freelist fl;
  ASSERT_TRUE(fl.Free(5, 10, 1).ok());  // pages 10 and 11
  ASSERT_TRUE(fl.Free(7, 20, 0).ok());
  EXPECT_EQ(fl.Allocate(1), 0u);
  fl.Release(6);
  EXPECT_EQ(fl.Allocate(2), 10u);
  EXPECT_EQ(fl.Allocate(1), 0u);
  fl.Release(7);
  EXPECT_EQ(fl.Allocate(1), 20u);
}

TEST(FreelistTest, RefusesDoubleFreeAndForgetsRolledBack) {
  Freelist fl;
  fl.SetFree({4});
  EXPECT_EQ(fl.Free(3, 4, 0).code(), ErrCorrupted);
  ASSERT_TRUE(fl.Free(3, 9, 0).ok());
  // The range covers 8 and 9. Page 9 is still pending under transaction 3, and a pending page
  // counts as freed too.
  EXPECT_EQ(fl.Free(3, 8, 1).code(), ErrCorrupted);  // 9 again
  fl.Rollback(3);
  EXPECT_FALSE(fl.IsFree(9));
  EXPECT_EQ(fl.Free(1, 1, 0).code(), ErrCorrupted);  // meta page
}

// 65,535 or more ids use the count 0xFFFF and keep the real count in the first word.
TEST(FreelistTest, LargeListUsesCountWord) {
  for (size_t n : {size_t{10}, size_t{0xFFFE}, size_t{0xFFFF}, size_t{70000}}) {
    SCOPED_TRACE(n);
    Freelist fl;
    std::vector<PageId> ids(n);
    for (size_t i = 0; i < n; ++i) ids[i] = 2 + i * 2;
    fl.SetFree(ids);
    const uint64_t size = fl.WriteSize();
    // 16 header bytes and 8 per id: 96 bytes for ten ids, and one extra word from 0xFFFF ids on.
    EXPECT_EQ(size, 16 + 8 * (n >= 0xFFFF ? n + 1 : n));
    std::vector<char> page(size, 0);
    fl.Write(page.data());
    EXPECT_EQ(PageFlagsOf(page.data()), kFreelistPage);
    if (n >= 0xFFFF) {
      EXPECT_EQ(PageCountOf(page.data()), 0xFFFF);
      EXPECT_EQ(Load64(page.data() + 16), n);
    } else {
      EXPECT_EQ(PageCountOf(page.data()), n);
    }
    Freelist back;
    ASSERT_TRUE(back.Read(PageView{page.data(), size}, 2 + 2 * n).ok());
    EXPECT_EQ(back.AllIds(), ids);
  }
}

TEST(FreelistTest, ReadRefusesDamagedPages) {
  std::vector<char> page(64, 0);
  Store16(page.data() + 8, kFreelistPage);
  Store16(page.data() + 10, 2);
  Store64(page.data() + 16, 5);
  Store64(page.data() + 24, 50);  // at or past the mark
  Freelist fl;
  EXPECT_EQ(fl.Read(PageView{page.data(), 64}, 50).code(), ErrCorrupted);
  Store16(page.data() + 10, 7);  // more ids than the page holds
  // 48 bytes follow the header, room for six ids. The mark rises to 100 so that id 50 is no longer
  // a reason to refuse.
  EXPECT_EQ(fl.Read(PageView{page.data(), 64}, 100).code(), ErrCorrupted);
  Store16(page.data() + 10, 0xFFFF);  // a count word so large that count + 1 wraps
  Store64(page.data() + 16, ~uint64_t{0});
  EXPECT_EQ(fl.Read(PageView{page.data(), 64}, 100).code(), ErrCorrupted);
  Store16(page.data() + 8, kLeafPage);
  EXPECT_EQ(fl.Read(PageView{page.data(), 64}, 100).code(), ErrCorrupted);
}

}  // namespace
}  // namespace vantry::db
