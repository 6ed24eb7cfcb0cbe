/*
 * Runs the database through its public calls and through the raw bytes of its file. The put and
 * get helpers each run one whole transaction, so a test can count commits and look at committed
 * state between them. Format tests take the bytes of a closed database, decode or edit the two
 * metas, write the result out and open it. Others compare a dump with a std::map, hold a reader
 * across commits, or make the file's growth fail. A handle has to be gone before its path is
 * opened again, since a second open waits for the first and times out.
 */
#include "db/db.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "db/coding.h"
#include "db/errors.h"
#include "db/meta.h"
#include "db/page.h"
#include "db/test_util.h"

namespace vantry::db {
namespace {

using testing::CheckDB;
using testing::Dump;
using testing::MustOpen;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

const uint32_t kPS = static_cast<uint32_t>(::sysconf(_SC_PAGESIZE));

Meta metaAt(const std::string& file, int page) {
  return Meta::Decode(file.data() + size_t(page) * kPS + kPageHeaderSize);
}

// Each call is one commit, so two calls move the txid on by two, which the meta tests count on.
// The bucket is created on first use, and an error from the callback becomes the result.
Status put(DB* db, const std::string& bucket, const std::string& key, const std::string& value) {
  return db->Update([&](Tx& tx) -> Status {
    Result<Bucket*> b = tx.CreateBucketIfNotExists(bucket);
    if (!b.ok()) return b.status();
    return b.value()->Put(key, value);
  });
}

// A missing bucket and a missing key both give nullopt. The value is copied into a std::string
// inside the View, so the result doesn't depend on the transaction still being open.
std::optional<std::string> get(DB* db, const std::string& bucket, const std::string& key) {
  std::optional<std::string> out;
  EXPECT_TRUE(db->View([&](Tx& tx) {
                  if (Bucket* b = tx.GetBucket(bucket)) {
                    if (auto v = b->Get(key)) out = std::string(*v);
                  }
                  return Status();
                }).ok());
  return out;
}

TEST(DBTest, PutGetReopen) {
  TempDir dir;
  const std::string path = dir.File("a.db");
  {
    auto db = MustOpen(path);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(put(db.get(), "config", "css", "body{}").ok());
  }
  auto db = MustOpen(path);
  ASSERT_NE(db, nullptr);
  std::map<std::string, std::string> want = {{"config/", "<bucket>"}, {"config/css", "body{}"}};
  EXPECT_EQ(Dump(db.get()), want);
  EXPECT_TRUE(CheckDB(db.get()).ok());
}

TEST(DBTest, NewFileHoldsExactlyFourPages) {
  TempDir dir;
  const std::string path = dir.File("new.db");
  { ASSERT_NE(MustOpen(path), nullptr); }
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string file = ReadFile(path);
  ASSERT_EQ(file.size(), 4u * kPS);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Meta m = metaAt(file, i);
    EXPECT_TRUE(m.Validate().ok());
    EXPECT_NE(m.checksum, 0u);
    // The two metas start with txid 0 and 1, so the first commit gets 2. hwm is the first page
    // number not yet in use: pages 0 to 3 are taken, hence 4.
    EXPECT_EQ(m.txid, uint64_t(i));
    EXPECT_EQ(m.root, 3u);
    EXPECT_EQ(m.freelist, 2u);
    EXPECT_EQ(m.hwm, 4u);
    EXPECT_EQ(m.page_size, kPS);
    EXPECT_EQ(PageFlagsOf(file.data() + size_t(i) * kPS), kMetaPage);
  }
  EXPECT_EQ(PageFlagsOf(file.data() + 2 * kPS), kFreelistPage);
  EXPECT_EQ(PageCountOf(file.data() + 2 * kPS), 0);
  EXPECT_EQ(PageFlagsOf(file.data() + 3 * kPS), kLeafPage);
  EXPECT_EQ(PageIdOf(file.data() + 3 * kPS), 3u);
}

TEST(DBTest, FirstGrowthFollowsTheMap) {
  TempDir dir;
  const std::string path = dir.File("grow.db");
  auto db = MustOpen(path);
  // With 4 KiB pages the new file has 16 KiB, and the first commit takes it to 32 KiB, which is
  // eight pages. The 20000-byte value below needs five pages of its own, more than can follow the
  // four already in use, and the next size is 64 KiB.
  ASSERT_TRUE(put(db.get(), "b", "k", "v").ok());
  EXPECT_EQ(ReadFile(path).size(), 32768u);
  // Past the first map size the file doubles with it.
  ASSERT_TRUE(put(db.get(), "b", "big", std::string(20000, 'x')).ok());
  EXPECT_EQ(ReadFile(path).size(), 65536u);
  EXPECT_TRUE(CheckDB(db.get()).ok());
}

TEST(DBTest, CommitAlternatesMetasAndFallsBackToOlderOne) {
  TempDir dir;
  const std::string path = dir.File("meta.db");
  {
    auto db = MustOpen(path);
    ASSERT_TRUE(put(db.get(), "b", "first", "1").ok());   // txid 2 -> page 0
    ASSERT_TRUE(put(db.get(), "b", "second", "2").ok());  // txid 3 -> page 1
  }
  std::string file = ReadFile(path);
  EXPECT_EQ(metaAt(file, 0).txid, 2u);
  EXPECT_EQ(metaAt(file, 1).txid, 3u);
  // Damage the newer meta's checksum: the older state opens.
  file[kPS + kPageHeaderSize + 56] ^= 0x55;
  WriteFile(path, file);
  auto db = MustOpen(path);
  ASSERT_NE(db, nullptr);
  // This is the state of txid 2: the first key is there and the second, written by txid 3, is
  // gone. The check after it shows that commit 3 left the older state's pages intact.
  EXPECT_EQ(get(db.get(), "b", "first"), "1");
  EXPECT_EQ(get(db.get(), "b", "second"), std::nullopt);
  EXPECT_TRUE(CheckDB(db.get()).ok());
  // And the next commit goes on from there.
  ASSERT_TRUE(put(db.get(), "b", "third", "3").ok());
  EXPECT_EQ(get(db.get(), "b", "third"), "3");
}

// One commit after creation leaves page 0 with txid 2 and page 1 still with txid 1 and the empty
// database. Tests that edit this file therefore treat both metas alike.
std::string validFile() {
  TempDir dir;
  const std::string path = dir.File("v.db");
  {
    auto db = MustOpen(path);
    EXPECT_TRUE(put(db.get(), "b", "k", "v").ok());
  }
  return ReadFile(path);
}

// Applies the edit to both metas, so Open can't fall back on an untouched one. Encode stores a
// fresh checksum; with resum false the old one is put back at offset 56 and no longer matches the
// edited fields.
std::string withMeta(std::string file, const std::function<void(Meta*)>& edit, bool resum) {
  for (int i = 0; i < 2; ++i) {
    char* body = file.data() + size_t(i) * kPS + kPageHeaderSize;
    Meta m = Meta::Decode(body);
    const uint64_t old_sum = m.checksum;
    edit(&m);
    m.Encode(body);
    if (!resum) Store64(body + 56, old_sum);
  }
  return file;
}

uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t swap64(uint64_t v) { return __builtin_bswap64(v); }

TEST(DBTest, BadFilesGiveTheirErrors) {
  const std::string good = validFile();
  // The file as a build of the other byte order would have written it.
  std::string swapped = good;
  for (int i = 0; i < 2; ++i) {
    char* body = swapped.data() + size_t(i) * kPS + kPageHeaderSize;
    // The first 16 bytes of a meta are four 32-bit fields and the next 48 are six 64-bit ones, the
    // checksum last, at offset 56. Each field is swapped by its own width.
    for (int off = 0; off < 16; off += 4) Store32(body + off, swap32(Load32(body + off)));
    for (int off = 16; off < 64; off += 8) Store64(body + off, swap64(Load64(body + off)));
  }
  struct Case {
    const char* name;
    std::string content;
    std::error_code want;
  };
  // The old version carries a good checksum, so the version is its one fault; the single page cut
  // from a good file has a valid meta and fails on size. Zero bytes give ErrInvalid at 4095 and
  // ErrFileSizeTooSmall at 4096.
  const Case cases[] = {
      {"one byte", "x", ErrInvalid},
      {"short first page", std::string(4095, '\0'), ErrInvalid},
      {"one page of zeros", std::string(4096, '\0'), ErrFileSizeTooSmall},
      {"garbage", std::string(5 * kPS, '\x5a'), ErrInvalid},
      {"other byte order", swapped, ErrInvalid},
      {"old version",
       withMeta(
           good, [](Meta* m) { m->version = 1; }, true),
       ErrVersionMismatch},
      {"bad checksums",
       withMeta(
           good, [](Meta* m) { m->txid += 100; }, false),
       ErrChecksum},
      {"valid meta, one page", good.substr(0, kPS), ErrFileSizeTooSmall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("bad.db");
    WriteFile(path, c.content);
    Result<std::unique_ptr<DB>> db = DB::Open(path, 0600);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.status().code(), c.want) << db.status().message();
  }
}

TEST(DBTest, FileLargerThanTheMapLimitIsRefused) {
  TempDir dir;
  const std::string path = dir.File("huge.db");
  WriteFile(path, validFile());
  // One page past 1 GiB. truncate extends the file with a hole, so the test takes up hardly any
  // disk space.
  ASSERT_EQ(::truncate(path.c_str(), (off_t{1} << 30) + kPS), 0);  // sparse
  Result<std::unique_ptr<DB>> db = DB::Open(path, 0600);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.status().code(), ErrMmapTooLarge);
  EXPECT_EQ(db.status().message(), "mmap too large");
}

// Near the largest map the 16 MiB growth step stops at the map's limit, so the file still opens.
TEST(DBTest, GrowthStopsAtTheLargestMap) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "needs room for a 1 GiB map";
  TempDir dir;
  const std::string path = dir.File("limit.db");
  // A small file whose metas claim nearly 1 GiB of pages, on a sparse file that large.
  const PageId hwm = ((uint64_t{1} << 30) / kPS) - 64;
  // With 4 KiB pages hwm is 262144 - 64 = 262080, which leaves 256 KiB up to 1 GiB. Both metas
  // make the claim, with sums that match, and the file is then stretched to exactly that many
  // pages.
  WriteFile(path, withMeta(validFile(), [&](Meta* m) { m->hwm = hwm; }, true));
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(hwm * kPS)), 0);
  {
    Result<std::unique_ptr<DB>> db = DB::Open(path, 0600);
    ASSERT_TRUE(db.ok()) << db.status().message();
    // The value needs pages past hwm, so the file must grow. A full 16 MiB step would overshoot
    // the limit, while the 64 pages that remain are enough; the size checked below is exactly 1
    // GiB.
    ASSERT_TRUE(put(db.value().get(), "b", "big", std::string(3 * kPS, 'x')).ok());
  }
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), uint64_t{1} << 30);
  Result<std::unique_ptr<DB>> db = DB::Open(path, 0600);
  ASSERT_TRUE(db.ok()) << db.status().message();
  EXPECT_EQ(get(db.value().get(), "b", "big"), std::string(3 * kPS, 'x'));
}

TEST(DBTest, SecondOpenTimesOut) {
  TempDir dir;
  const std::string path = dir.File("lock.db");
  auto first = MustOpen(path);
  ASSERT_NE(first, nullptr);
  const auto start = std::chrono::steady_clock::now();
  Result<std::unique_ptr<DB>> second = DB::Open(path, 0600, {.timeout = std::chrono::seconds(1)});
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.status().code(), ErrTimeout);
  EXPECT_EQ(second.status().message(), "timeout");
  // Slightly below the one-second timeout, so a wait that ends a little early still passes; the
  // point is that Open waited rather than failing at once.
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  first.reset();
  EXPECT_TRUE(DB::Open(path, 0600, {.timeout = std::chrono::seconds(1)}).ok());
}

TEST(DBTest, ErrorTexts) {
  TempDir dir;
  auto db = MustOpen(dir.File("e.db"));
  ASSERT_TRUE(db->Update([](Tx& tx) -> Status {
                  Result<Bucket*> b = tx.CreateBucket("b");
                  if (!b.ok()) return b.status();
                  if (Result<Bucket*> n = b.value()->CreateBucket("nested"); !n.ok())
                    return n.status();
                  return b.value()->Put("plain", "v");
                }).ok());
  struct Case {
    const char* name;
    std::function<Status(Tx&)> op;
    const char* want;
  };
  const std::string long_key(kMaxKeySize + 1, 'k');
  const Case cases[] = {
      {"empty key", [](Tx& tx) { return tx.GetBucket("b")->Put("", "v"); }, "key required"},
      {"long key", [&](Tx& tx) { return tx.GetBucket("b")->Put(long_key, "v"); }, "key too large"},
      {"put on bucket", [](Tx& tx) { return tx.GetBucket("b")->Put("nested", "v"); },
       "incompatible value"},
      {"delete bucket key", [](Tx& tx) { return tx.GetBucket("b")->Delete("nested"); },
       "incompatible value"},
      {"bucket over value",
       [](Tx& tx) { return tx.GetBucket("b")->CreateBucket("plain").status(); },
       "incompatible value"},
      {"bucket exists", [](Tx& tx) { return tx.CreateBucket("b").status(); },
       "bucket already exists"},
      {"no bucket name", [](Tx& tx) { return tx.CreateBucket("").status(); },
       "bucket name required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = db->Update(c.op);
    EXPECT_EQ(s.message(), c.want);
  }
  // The longest key is accepted.
  EXPECT_TRUE(put(db.get(), "b", std::string(kMaxKeySize, 'k'), "v").ok());
  EXPECT_TRUE(db->Update([](Tx& tx) { return tx.GetBucket("b")->Delete("missing"); }).ok());

  Result<std::unique_ptr<Tx>> reader = db->Begin(false);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(reader.value()->GetBucket("b")->Put("k", "v").message(), "tx not writable");
  // A refused Commit doesn't end a read transaction: the Rollback after it still succeeds, and the
  // second Rollback is the one that finds it closed.
  EXPECT_EQ(reader.value()->Commit().message(), "tx not writable");
  ASSERT_TRUE(reader.value()->Rollback().ok());
  EXPECT_EQ(reader.value()->Rollback().message(), "tx closed");

  Result<std::unique_ptr<Tx>> writer = db->Begin(true);
  ASSERT_TRUE(writer.ok());
  Bucket* b = writer.value()->GetBucket("b");
  ASSERT_TRUE(writer.value()->Commit().ok());
  // The writer still owns the Tx after Commit, so b can be called, and it must answer with an
  // error instead of changing a finished transaction.
  EXPECT_EQ(b->Put("k", "v").message(), "tx closed");
  EXPECT_EQ(writer.value()->Commit().message(), "tx closed");

  ASSERT_TRUE(db->Close().ok());
  EXPECT_EQ(db->Begin(false).status().message(), "database not open");
  EXPECT_EQ(db->Begin(true).status().message(), "database not open");
}

TEST(DBTest, SmallBucketLivesInlineUntilItGrows) {
  TempDir dir;
  auto db = MustOpen(dir.File("inline.db"));
  auto rootOf = [&](const std::string& name) {
    // Root 0 means the bucket is stored inline, without a page of its own. Starting from 99 keeps
    // a View that never ran its callback from looking like an inline bucket.
    PageId root = 99;
    EXPECT_TRUE(db->View([&](Tx& tx) {
                    root = tx.GetBucket(name)->root();
                    return Status();
                  }).ok());
    return root;
  };
  ASSERT_TRUE(db->Update([](Tx& tx) { return tx.CreateBucket("empty").status(); }).ok());
  EXPECT_EQ(rootOf("empty"), 0u);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(put(db.get(), "small", "k" + std::to_string(i), "value").ok());
  }
  EXPECT_EQ(rootOf("small"), 0u);
  // Past a quarter of a page it moves to pages of its own, and back when it shrinks.
  ASSERT_TRUE(put(db.get(), "small", "large", std::string(kPS / 4, 'x')).ok());
  // With 4 KiB pages the value alone is 1024 bytes, the full quarter; its key, the headers and the
  // five small entries push the bucket over.
  EXPECT_NE(rootOf("small"), 0u);
  ASSERT_TRUE(db->Update([](Tx& tx) { return tx.GetBucket("small")->Delete("large"); }).ok());
  EXPECT_EQ(rootOf("small"), 0u);
  EXPECT_EQ(get(db.get(), "small", "k4"), "value");
  EXPECT_TRUE(CheckDB(db.get()).ok());
}

// Random puts, overwrites and deletes (small and page-sized values, nested buckets) over many
// commits, against a std::map; the file must stay consistent after every commit.
TEST(DBTest, MatchesModelOverManyCommits) {
  TempDir dir;
  const std::string path = dir.File("model.db");
  auto db = MustOpen(path);
  std::map<std::string, std::string> model;
  std::mt19937 rng(5);
  const char* buckets[] = {"a", "b", "b/inner"};
  for (int commit = 0; commit < 60; ++commit) {
    // Commits 2, 5, 8 and so on do nothing but delete, so pages empty out and merge; in the others
    // about one operation in four is a delete.
    const bool deleting = commit % 3 == 2;
    ASSERT_TRUE(db->Update([&](Tx& tx) -> Status {
                    for (int op = 0; op < 150; ++op) {
                      const std::string bname = buckets[rng() % 3];
                      Bucket* b = nullptr;
                      if (bname == "b/inner") {
                        Result<Bucket*> outer = tx.CreateBucketIfNotExists("b");
                        if (!outer.ok()) return outer.status();
                        Result<Bucket*> in = outer.value()->CreateBucketIfNotExists("inner");
                        if (!in.ok()) return in.status();
                        b = in.value();
                        // Dump lists buckets too, so the model needs an entry for the inner bucket
                        // and for b, which this branch may have just created.
                        model["b/inner/"] = "<bucket>";
                        model["b/"] = "<bucket>";
                      } else {
                        Result<Bucket*> r = tx.CreateBucketIfNotExists(bname);
                        if (!r.ok()) return r.status();
                        b = r.value();
                        model[bname + "/"] = "<bucket>";
                      }
                      const std::string key = "k" + std::to_string(rng() % 400);
                      if (deleting || rng() % 4 == 0) {
                        if (Status s = b->Delete(key); !s.ok()) return s;
                        model.erase(bname + "/" + key);
                      } else {
                        // About one value in ten is between one page and just under four pages
                        // long; the rest are 0 to 119 bytes, so empty values occur as well.
                        const size_t len = rng() % 10 == 0 ? kPS + rng() % (3 * kPS) : rng() % 120;
                        std::string v(len, char('a' + rng() % 26));
                        if (Status s = b->Put(key, v); !s.ok()) return s;
                        model[bname + "/" + key] = v;
                      }
                    }
                    return Status();
                  }).ok());
    // The model was changed inside the callback, before the commit. That works because the ASSERT
    // around Update ends the test if the commit fails, so the two can't drift apart.
    ASSERT_EQ(Dump(db.get()), model) << "after commit " << commit;
  }
  // Delete nearly everything: merges and root collapses all the way down.
  ASSERT_TRUE(db->Update([&](Tx& tx) -> Status {
                  for (int i = 0; i < 400; ++i) {
                    const std::string key = "k" + std::to_string(i);
                    // Key k7 stays where it exists, so bucket a and the inner bucket shrink to at
                    // most one entry each; b keeps its own keys.
                    if (i == 7) continue;
                    for (Bucket* b : {tx.GetBucket("a"), tx.GetBucket("b")->GetBucket("inner")}) {
                      if (Status s = b->Delete(key); !s.ok()) return s;
                    }
                    model.erase("a/" + key);
                    model.erase("b/inner/" + key);
                  }
                  return Status();
                }).ok());
  EXPECT_EQ(Dump(db.get()), model);
  db.reset();
  db = MustOpen(path);
  EXPECT_EQ(Dump(db.get()), model);
  EXPECT_TRUE(CheckDB(db.get()).ok());
}

TEST(DBTest, ReaderKeepsSnapshotAndPagesWaitForIt) {
  TempDir dir;
  auto db = MustOpen(dir.File("snap.db"));
  // Room in the map first: a writer that must map the file anew waits for every reader, so it
  // could not commit while this thread holds one.
  ASSERT_TRUE(put(db.get(), "pad", "p", std::string(400000, 'p')).ok());
  ASSERT_TRUE(db->Update([](Tx& tx) { return tx.GetBucket("pad")->Delete("p"); }).ok());
  ASSERT_TRUE(put(db.get(), "b", "k", std::string(3000, '1')).ok());
  auto hwm = [&] {
    PageId h = 0;
    EXPECT_TRUE(db->View([&](Tx& tx) {
                    h = tx.meta().hwm;
                    return Status();
                  }).ok());
    return h;
  };
  // Settle: a few commits with no reader reach a steady page count.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(put(db.get(), "b", "k", std::string(3000, '2')).ok());
  const PageId steady = hwm();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(put(db.get(), "b", "k", std::string(3000, '2')).ok());
  EXPECT_EQ(hwm(), steady);

  Result<std::unique_ptr<Tx>> reader = db->Begin(false);
  ASSERT_TRUE(reader.ok());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(put(db.get(), "b", "k", std::string(3000, '3')).ok());
  // The reader still sees its state, so the pages it uses were not reused.
  EXPECT_EQ(reader.value()->GetBucket("b")->Get("k"), std::string(3000, '2'));
  ASSERT_TRUE(reader.value()->Rollback().ok());
  // The value isn't compared with steady, as the commits under the reader may have drawn on pages
  // left free by the deleted pad value. What counts is that it stops moving once the reader is
  // gone.
  const PageId grown = hwm();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(put(db.get(), "b", "k", std::string(3000, '4')).ok());
  EXPECT_EQ(hwm(), grown);
  EXPECT_TRUE(CheckDB(db.get()).ok());
}

TEST(DBTest, FailedCommitLeavesPreviousState) {
  TempDir dir;
  const std::string path = dir.File("fail.db");
  auto db = MustOpen(path);
  ASSERT_TRUE(put(db.get(), "b", "kept", "1").ok());
  const off_t size = static_cast<off_t>(ReadFile(path).size());
  // Writes past the current size fail with EFBIG instead of killing the process.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit old_limit, limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  limit = old_limit;
  // Just the soft limit is lowered; the hard one is kept, so the old value can be set again
  // without privileges.
  limit.rlim_cur = static_cast<rlim_t>(size);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  Status s = put(db.get(), "b", "lost", std::string(200000, 'x'));
  // The limit and the signal go back before the status is examined, since a failing ASSERT returns
  // at once and would leave them in force for the tests that follow.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  signal(SIGXFSZ, SIG_DFL);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message().rfind("file resize error: ", 0), 0u) << s.message();

  EXPECT_EQ(get(db.get(), "b", "lost"), std::nullopt);
  EXPECT_EQ(get(db.get(), "b", "kept"), "1");
  EXPECT_TRUE(CheckDB(db.get()).ok());
  // The failed commit must not leave the open handle unusable: the next one goes through and
  // survives a reopen, while the lost key stays away.
  ASSERT_TRUE(put(db.get(), "b", "after", "2").ok());
  db.reset();
  db = MustOpen(path);
  EXPECT_EQ(get(db.get(), "b", "after"), "2");
  EXPECT_EQ(get(db.get(), "b", "lost"), std::nullopt);
  EXPECT_TRUE(CheckDB(db.get()).ok());
}

TEST(DBTest, FileWithoutStoredFreelistGetsOne) {
  TempDir dir;
  const std::string path = dir.File("nofl.db");
  std::string file = validFile();
  file = withMeta(
      file, [](Meta* m) { m->freelist = kNoFreelist; }, true);
  WriteFile(path, file);
  auto db = MustOpen(path);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(get(db.get(), "b", "k"), "v");
  EXPECT_TRUE(CheckDB(db.get()).ok());
  // No Update runs here after the metas were edited, so a freelist page found now was stored by
  // opening the file.
  EXPECT_TRUE(db->View([](Tx& tx) {
                  return tx.meta().freelist == kNoFreelist ? Status::Error("no freelist")
                                                           : Status();
                }).ok());
}

}  // namespace
}  // namespace vantry::db
