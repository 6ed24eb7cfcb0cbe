// Damaged files give errors, never crashes or reads outside the map (run under the sanitizers).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include <random>

#include "db/coding.h"
#include "db/db.h"
#include "db/errors.h"
#include "db/meta.h"
#include "db/test_util.h"

namespace vantry::db {
namespace {

using testing::DumpBucket;
using testing::MustOpen;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Builds the undamaged bytes the tests below start from: 400 short keys whose values run from 0 to
// 49 bytes (key0 and key50 are empty), a small nested bucket and a 10000-byte value. It checks
// with EXPECT because gtest's ASSERT macros need a function returning void.
std::string sampleFile(const TempDir& dir) {
  const std::string path = dir.File("sample.db");
  auto db = MustOpen(path);
  EXPECT_TRUE(db->Update([](Tx& tx) -> Status {
                  Result<Bucket*> b = tx.CreateBucket("b");
                  if (!b.ok()) return b.status();
                  for (int i = 0; i < 400; ++i) {
                    Status s = b.value()->Put("key" + std::to_string(i), std::string(i % 50, 'v'));
                    if (!s.ok()) return s;
                  }
                  Result<Bucket*> in = b.value()->CreateBucket("inline");
                  if (!in.ok()) return in.status();
                  if (Status s = in.value()->Put("x", "y"); !s.ok()) return s;
                  return b.value()->Put("big", std::string(10000, 'B'));
                }).ok());
  db.reset();
  return ReadFile(path);
}

// Reads, writes and checks everything; whatever the damage, this must return normally.
void exercise(const std::string& path) {
  Result<std::unique_ptr<DB>> db = DB::Open(path, 0600);
  // Refusing the damaged file is as good an outcome as opening it; nothing here asserts, and the
  // casts to void below drop each status for the same reason.
  if (!db.ok()) return;
  std::map<std::string, std::string> dump;
  (void)db.value()->View([&](Tx& tx) {
    DumpBucket(&tx.root(), "", &dump);
    return tx.Check();
  });
  (void)db.value()->Update([](Tx& tx) -> Status {
    Result<Bucket*> b = tx.CreateBucketIfNotExists("b");
    if (!b.ok()) return b.status();
    for (int i = 0; i < 50; ++i) {
      if (Status s = b.value()->Delete("key" + std::to_string(i * 3)); !s.ok()) return s;
    }
    return b.value()->Put("new", "value");
  });
}

TEST(CorruptionTest, RandomDamageNeverCrashes) {
  TempDir dir;
  const std::string good = sampleFile(dir);
  const size_t ps = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t pages = good.size() / ps;
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    std::string bad = good;
    // Damage a few bytes of one data page, at the header, the elements or anywhere.
    const size_t page = 2 + rng() % (pages - 2);
    // The bound is drawn again before each pass: i = 0 always enters and i = 4 never does, so a
    // round writes one to four bytes.
    for (int i = 0; i < 1 + int(rng() % 4); ++i) {
      // About a third of the offsets fall in the 16-byte page header, two ninths in the 128 bytes
      // after it and the rest anywhere in the page, since rng is drawn anew for each condition.
      const size_t off = rng() % 3 == 0   ? rng() % 16
                         : rng() % 3 == 0 ? 16 + rng() % 128
                                          : rng() % ps;
      bad[page * ps + off] = static_cast<char>(rng());
    }
    const std::string path = dir.File("bad" + std::to_string(round) + ".db");
    WriteFile(path, bad);
    exercise(path);
  }
}

TEST(CorruptionTest, RootOfTheWrongKindIsReported) {
  TempDir dir;
  std::string file = sampleFile(dir);
  const size_t ps = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Point the newer meta's root at its freelist page, with a valid checksum.
  const int newer =
      Meta::Decode(file.data() + 16).txid > Meta::Decode(file.data() + ps + 16).txid ? 0 : 1;
  char* body = file.data() + newer * ps + 16;
  Meta m = Meta::Decode(body);
  // Encode then stores a sum that fits the changed root, so Open has no cause to reject the meta
  // and the wrong page kind shows up later, when a transaction walks it.
  m.root = m.freelist;
  m.Encode(body);
  const std::string path = dir.File("wrong.db");
  WriteFile(path, file);
  Result<std::unique_ptr<DB>> db = DB::Open(path, 0600);
  ASSERT_TRUE(db.ok()) << db.status().message();
  // The callback returns success even though the walk hit the bad page. View must still hand back
  // ErrCorrupted, so an error met inside a transaction isn't lost when the callback ignores it.
  Status s = db.value()->View([](Tx& tx) {
    std::map<std::string, std::string> dump;
    DumpBucket(&tx.root(), "", &dump);
    return Status();
  });
  EXPECT_EQ(s.code(), ErrCorrupted) << s.message();
  EXPECT_EQ(db.value()->View([](Tx& tx) { return tx.Check(); }).code(), ErrCorrupted);
  Status w = db.value()->Update([](Tx& tx) -> Status {
    Result<Bucket*> b = tx.CreateBucketIfNotExists("b");
    if (!b.ok()) return b.status();
    return b.value()->Put("k", "v");
  });
  EXPECT_EQ(w.code(), ErrCorrupted) << w.message();
}

TEST(CorruptionTest, FreelistCountWordPastItsPageIsReported) {
  TempDir dir;
  const std::string good = sampleFile(dir);
  const size_t ps = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const Meta m0 = Meta::Decode(good.data() + 16), m1 = Meta::Decode(good.data() + ps + 16);
  const PageId freelist = (m0.txid > m1.txid ? m0 : m1).freelist;
  // Count 0xFFFF, and a count word that wraps to 0 when the word itself is added to it.
  char damage[2];
  Store16(damage, 0xFFFF);
  std::string bad = good;
  std::memcpy(bad.data() + freelist * ps + 10, damage, 2);
  // With 0xFFFF in the header's count field, the count is taken from the 64-bit word at offset 16.
  // All ones there plus one for the word itself gives 0, which a bounds check done after the
  // addition would let through.
  Store64(bad.data() + freelist * ps + 16, ~uint64_t{0});
  const std::string path = dir.File("count.db");
  WriteFile(path, bad);
  Result<std::unique_ptr<DB>> opened = DB::Open(path, 0600);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.status().code(), ErrCorrupted) << opened.status().message();

  // The same damage made while the file is open is what the check reports.
  WriteFile(path, good);
  // Open must see the good bytes, because it refuses the damaged ones as shown above; the damage
  // is then written through a second descriptor.
  Result<std::unique_ptr<DB>> db = DB::Open(path, 0600);
  ASSERT_TRUE(db.ok()) << db.status().message();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char word[8];
  Store64(word, ~uint64_t{0});
  ASSERT_EQ(::pwrite(fd, damage, 2, static_cast<off_t>(freelist * ps + 10)), 2);
  ASSERT_EQ(::pwrite(fd, word, 8, static_cast<off_t>(freelist * ps + 16)), 8);
  ::close(fd);
  EXPECT_EQ(db.value()->View([](Tx& tx) { return tx.Check(); }).code(), ErrCorrupted);
}

}  // namespace
}  // namespace vantry::db
