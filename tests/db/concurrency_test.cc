// Readers keep a stable snapshot while a writer commits and the file is mapped anew.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "db/db.h"
#include "db/test_util.h"

namespace vantry::db {
namespace {

using testing::MustOpen;
using testing::TempDir;

constexpr int kKeys = 50;

// Every commit writes generation g into all keys (and a growing filler, so the map grows); a
// reader must see one generation across all keys, whatever the writer does meanwhile.
TEST(ConcurrencyTest, ReadersSeeWholeCommitsWhileWriterGrowsTheFile) {
  TempDir dir;
  auto db = MustOpen(dir.File("conc.db"));
  ASSERT_NE(db, nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        Status s = db->View([&](Tx& tx) -> Status {
          Bucket* b = tx.GetBucket("gen");
          if (b == nullptr) return Status();
          std::string first;
          for (int k = 0; k < kKeys; ++k) {
            auto v = b->Get("k" + std::to_string(k));
            if (!v) {
              ++torn;
              return Status();
            }
            if (k == 0) first = std::string(*v);
            if (*v != first) ++torn;
          }
          ++reads;
          return Status();
        });
        if (!s.ok()) ++torn;
      }
    });
  }
  for (int g = 0; g < 120; ++g) {
    ASSERT_TRUE(db->Update([&](Tx& tx) -> Status {
                    Result<Bucket*> b = tx.CreateBucketIfNotExists("gen");
                    if (!b.ok()) return b.status();
                    for (int k = 0; k < kKeys; ++k) {
                      Status s = b.value()->Put("k" + std::to_string(k), std::to_string(g));
                      if (!s.ok()) return s;
                    }
                    Result<Bucket*> fill = tx.CreateBucketIfNotExists("fill");
                    if (!fill.ok()) return fill.status();
                    return fill.value()->Put("f" + std::to_string(g), std::string(20000, 'f'));
                  }).ok());
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_TRUE(testing::CheckDB(db.get()).ok());
}

// A reader held open across many commits sees the same values throughout, then the latest.
TEST(ConcurrencyTest, LongReaderKeepsItsSnapshot) {
  TempDir dir;
  auto db = MustOpen(dir.File("long.db"));
  // Map room first: a commit that must remap waits for every reader, this one included.
  ASSERT_TRUE(db->Update([](Tx& tx) -> Status {
                  Result<Bucket*> b = tx.CreateBucket("pad");
                  if (!b.ok()) return b.status();
                  return b.value()->Put("p", std::string(2 << 20, 'p'));
                }).ok());
  ASSERT_TRUE(db->Update([](Tx& tx) -> Status {
                  if (Status s = tx.GetBucket("pad")->Delete("p"); !s.ok()) return s;
                  Result<Bucket*> b = tx.CreateBucket("b");
                  if (!b.ok()) return b.status();
                  return b.value()->Put("k", "old");
                }).ok());
  Result<std::unique_ptr<Tx>> reader = db->Begin(false);
  ASSERT_TRUE(reader.ok());
  std::thread writer([&] {
    for (int i = 0; i < 50; ++i) {
      EXPECT_TRUE(db->Update([&](Tx& tx) {
                      return tx.GetBucket("b")->Put("k", "new" + std::to_string(i));
                    }).ok());
    }
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(reader.value()->GetBucket("b")->Get("k"), "old");
  }
  writer.join();
  EXPECT_EQ(reader.value()->GetBucket("b")->Get("k"), "old");
  ASSERT_TRUE(reader.value()->Rollback().ok());
  EXPECT_TRUE(db->View([](Tx& tx) {
                  return tx.GetBucket("b")->Get("k") == "new49" ? Status() : Status::Error("stale");
                }).ok());
}

// A commit that must map the file anew waits until the reader on the old map is gone; the
// reader's data stays readable meanwhile.
TEST(ConcurrencyTest, RemapWaitsForOpenReaders) {
  TempDir dir;
  auto db = MustOpen(dir.File("remap.db"));
  ASSERT_TRUE(db->Update([](Tx& tx) -> Status {
                  Result<Bucket*> b = tx.CreateBucket("b");
                  if (!b.ok()) return b.status();
                  return b.value()->Put("k", "before");
                }).ok());
  Result<std::unique_ptr<Tx>> reader = db->Begin(false);
  ASSERT_TRUE(reader.ok());
  std::atomic<bool> committed{false};
  std::thread writer([&] {
    // Far past the 32 KiB map: this commit remaps.
    EXPECT_TRUE(db->Update([](Tx& tx) {
                    return tx.GetBucket("b")->Put("big", std::string(1 << 20, 'x'));
                  }).ok());
    committed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(committed.load());
  EXPECT_EQ(reader.value()->GetBucket("b")->Get("k"), "before");
  ASSERT_TRUE(reader.value()->Rollback().ok());
  writer.join();
  EXPECT_TRUE(committed.load());
  EXPECT_TRUE(testing::CheckDB(db.get()).ok());
}

}  // namespace
}  // namespace vantry::db
