// Files written by the engine must read identically through an independent implementation of the
// format (a Go program over Debian's Go library), and the other way round.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <random>
#include <sstream>

#include "db/db.h"
#include "db/errors.h"
#include "db/test_util.h"

namespace vantry::db {
namespace {

using testing::CheckDB;
using testing::MustOpen;
using testing::TempDir;

#ifdef VANTRY_BOLT_PEER
constexpr const char* kPeer = VANTRY_BOLT_PEER;
#else
constexpr const char* kPeer = nullptr;
#endif

std::string hex(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The peer's dump format: "B <path>" for a bucket, "V <path> <value>" for a value; hex keys
// joined by "/", entries in key order.
void dumpBucket(Bucket* b, const std::string& prefix, std::string* out) {
  Cursor c = b->NewCursor();
  for (bool ok = c.First(); ok; ok = c.Next()) {
    const std::string path = prefix.empty() ? hex(c.key()) : prefix + "/" + hex(c.key());
    if (c.is_bucket()) {
      *out += "B " + path + "\n";
      dumpBucket(b->GetBucket(c.key()), path, out);
    } else {
      *out += "V " + path + " " + hex(c.value()) + "\n";
    }
  }
}

std::string dumpOurs(DB* db) {
  std::string out;
  EXPECT_TRUE(db->View([&](Tx& tx) {
                  dumpBucket(&tx.root(), "", &out);
                  return Status();
                }).ok());
  return out;
}

// Runs the peer; returns its standard output, and its exit status in *status.
std::string runPeer(const std::string& args, int* status) {
  const std::string cmd = std::string(kPeer) + " " + args;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (f == nullptr) {
    *status = -1;
    return {};
  }
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const int rc = ::pclose(f);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string randomValue(std::mt19937& rng, size_t n) {
  std::string v(n, '\0');
  for (char& c : v) c = static_cast<char>(rng());
  return v;
}

std::string key(int i) {
  char buf[32];
  snprintf(buf, sizeof buf, "key-%06d", i);
  return buf;
}

// Our scenario: many keys over many commits, a nested bucket among them that outgrows the
// inline limit, inline and deeply nested buckets, values larger than a page, deletes and
// rewrites.
void writeScenario(DB* db, const std::string& suffix = "") {
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(db->Update([&](Tx& tx) -> Status {
                    Result<Bucket*> b = tx.CreateBucketIfNotExists("many" + suffix);
                    if (!b.ok()) return b.status();
                    for (int i = 0; i < 300; ++i) {
                      Status s =
                          b.value()->Put(key(round * 300 + i), randomValue(rng, rng() % 200));
                      if (!s.ok()) return s;
                    }
                    Result<Bucket*> nested = b.value()->CreateBucketIfNotExists("nested");
                    if (!nested.ok()) return nested.status();
                    return nested.value()->Put("n" + std::to_string(round), randomValue(rng, 40));
                  }).ok());
  }
  ASSERT_TRUE(db->Update([&](Tx& tx) -> Status {
                  Result<Bucket*> in = tx.CreateBucket("inline" + suffix);
                  if (!in.ok()) return in.status();
                  for (int i = 0; i < 3; ++i) {
                    Status s =
                        in.value()->Put(std::string(1, char('a' + i)), std::string(1, char(i)));
                    if (!s.ok()) return s;
                  }
                  Result<Bucket*> deep = tx.CreateBucket("deep" + suffix);
                  if (!deep.ok()) return deep.status();
                  Result<Bucket*> l2 = deep.value()->CreateBucket("level2");
                  if (!l2.ok()) return l2.status();
                  if (Result<Bucket*> e = l2.value()->CreateBucket("empty"); !e.ok())
                    return e.status();
                  Result<Bucket*> big = tx.CreateBucket("big" + suffix);
                  if (!big.ok()) return big.status();
                  for (int i = 0; i < 5; ++i) {
                    Status s = big.value()->Put(key(i), randomValue(rng, 5000 + i * 7000));
                    if (!s.ok()) return s;
                  }
                  return Status();
                }).ok());
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(db->Update([&](Tx& tx) -> Status {
                    Bucket* b = tx.GetBucket("many" + suffix);
                    for (int i = 0; i < 6000; i += 2 + round) {
                      if (Status s = b->Delete(key(i)); !s.ok()) return s;
                    }
                    for (int i = 0; i < 100; ++i) {
                      Status s = b->Put(key(rng() % 6000), randomValue(rng, rng() % 300));
                      if (!s.ok()) return s;
                    }
                    return tx.GetBucket("big" + suffix)
                        ->Put(key(round % 5), randomValue(rng, rng() % 20000));
                  }).ok());
  }
}

class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kPeer == nullptr) GTEST_SKIP() << "the Go peer was not built";
  }
  TempDir dir_;
};

TEST_F(InteropTest, PeerReadsWhatWeWrite) {
  const std::string path = dir_.File("ours.db");
  std::string ours;
  {
    auto db = MustOpen(path);
    ASSERT_NE(db, nullptr);
    writeScenario(db.get());
    ASSERT_TRUE(CheckDB(db.get()).ok());
    ours = dumpOurs(db.get());
  }
  int status = 0;
  const std::string theirs = runPeer("dump " + path, &status);
  ASSERT_EQ(status, 0) << "the peer's consistency check failed";
  EXPECT_GT(ours.size(), 10000u);
  EXPECT_EQ(theirs, ours);
}

TEST_F(InteropTest, WeReadAndExtendWhatPeerWrites) {
  const std::string path = dir_.File("theirs.db");
  int status = 0;
  runPeer("write " + path, &status);
  ASSERT_EQ(status, 0);
  const std::string theirs = runPeer("dump " + path, &status);
  ASSERT_EQ(status, 0);
  {
    auto db = MustOpen(path);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(CheckDB(db.get()).ok()) << CheckDB(db.get()).message();
    EXPECT_EQ(dumpOurs(db.get()), theirs);
    // Our commits on top of their file must still be readable by them: new buckets, and
    // deletes and rewrites in theirs.
    writeScenario(db.get(), "-ours");
    ASSERT_TRUE(db->Update([](Tx& tx) -> Status {
                    Bucket* many = tx.GetBucket("many");
                    if (many == nullptr) return Status(ErrBucketNotFound);
                    for (int i = 0; i < 6000; i += 3) {
                      if (Status s = many->Delete(key(i)); !s.ok()) return s;
                    }
                    Bucket* nested = tx.GetBucket("nest")->GetBucket("nested");
                    for (int i = 0; i < 50; ++i) {
                      if (Status s = nested->Put(key(i), std::string(i * 10, 'x')); !s.ok())
                        return s;
                    }
                    return Status();
                  }).ok());
    ASSERT_TRUE(CheckDB(db.get()).ok());
  }
  std::string ours;
  {
    auto db = MustOpen(path);
    ASSERT_NE(db, nullptr);
    ours = dumpOurs(db.get());
  }
  EXPECT_EQ(runPeer("dump " + path, &status), ours);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace vantry::db
