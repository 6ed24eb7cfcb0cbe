// Files written by the engine must read identically through an independent implementation of the
// format (a Go program over Debian's Go library), and the other way round.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <sstream>
#include <vector>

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
// A null peer makes SetUp skip the tests of the fixture, so the suite still builds and runs
// without Go.
constexpr const char* kPeer = nullptr;
#endif

// Hex keeps a "/", a space or a newline inside a key or value from being taken for the dump's own
// separators. The loop variable is unsigned because a negative char would give a negative index:
// byte 0x80 must yield "80".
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
      // The bucket's own line is already written, so the children follow their parent. Both dumps
      // are compared as plain strings, which makes this order part of the format.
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
  // popen hands the line to a shell, which splits args into the peer's subcommand and its path.
  const std::string cmd = std::string(kPeer) + " " + args;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (f == nullptr) {
    *status = -1;
    // -1 stands for a peer that could not be started, and below for one ended by a signal. Callers
    // test only for 0, so both count as failure.
    return {};
  }
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // The pipe is read to its end first. Waiting earlier could hang, with the peer blocked on a full
  // pipe while we wait for it to exit.
  const int rc = ::pclose(f);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string randomValue(std::mt19937& rng, size_t n) {
  std::string v(n, '\0');
  for (char& c : v) c = static_cast<char>(rng());
  return v;
}

// Padding to six digits makes byte order equal number order: key-000009 sorts before key-000010,
// while unpadded key-10 would come before key-9.
std::string key(int i) {
  char buf[32];
  snprintf(buf, sizeof buf, "key-%06d", i);
  return buf;
}

// Our scenario: many keys over many commits, a nested bucket among them that outgrows the
// inline limit, inline and deeply nested buckets, values larger than a page, deletes and
// rewrites.
void writeScenario(DB* db, const std::string& suffix = "") {
  // The fixed seed repeats the same sequence of numbers on each run, so a failure can be
  // reproduced.
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(db->Update([&](Tx& tx) -> Status {
                    Result<Bucket*> b = tx.CreateBucketIfNotExists("many" + suffix);
                    if (!b.ok()) return b.status();
                    for (int i = 0; i < 300; ++i) {
                      // Keys arrive in ascending order, 300 to a commit, which fills 0 to 5999
                      // over the 20 rounds. Values are 0 to 199 bytes long, so empty ones occur as
                      // well.
                      Status s =
                          b.value()->Put(key(round * 300 + i), randomValue(rng, rng() % 200));
                      if (!s.ok()) return s;
                    }
                    // "nested" sorts after the "key-" entries, so the bucket's entry stays last
                    // while ordinary keys are added before it.
                    Result<Bucket*> nested = b.value()->CreateBucketIfNotExists("nested");
                    if (!nested.ok()) return nested.status();
                    return nested.value()->Put("n" + std::to_string(round), randomValue(rng, 40));
                  }).ok());
  }
  ASSERT_TRUE(db->Update([&](Tx& tx) -> Status {
                  Result<Bucket*> in = tx.CreateBucket("inline" + suffix);
                  if (!in.ok()) return in.status();
                  for (int i = 0; i < 3; ++i) {
                    // The value under "a" is a single zero byte, which would be lost if a length
                    // were taken from a terminator.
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
                    // Sizes run 5000, 12000, 19000, 26000 and 33000 bytes, so on 4096-byte pages
                    // even the smallest needs more than one.
                    Status s = big.value()->Put(key(i), randomValue(rng, 5000 + i * 7000));
                    if (!s.ok()) return s;
                  }
                  return Status();
                }).ok());
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(db->Update([&](Tx& tx) -> Status {
                    Bucket* b = tx.GetBucket("many" + suffix);
                    // The step grows from 2 to 11 over the rounds, which thins the bucket
                    // unevenly. Later rounds meet keys that are already gone (round 0 deletes key
                    // 6, round 1 asks for it again), so Delete must return success for a missing
                    // key.
                    for (int i = 0; i < 6000; i += 2 + round) {
                      if (Status s = b->Delete(key(i)); !s.ok()) return s;
                    }
                    for (int i = 0; i < 100; ++i) {
                      // C++ leaves open which argument draws from rng first, so the contents may
                      // differ between compilers. The tests that use this scenario compare two
                      // readings of one file and don't depend on exact contents.
                      Status s = b->Put(key(rng() % 6000), randomValue(rng, rng() % 300));
                      if (!s.ok()) return s;
                    }
                    // Ten rounds over five keys rewrite each big value twice, with 0 to 19999
                    // bytes, so a value may need fewer or more pages than before.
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
    // The block destroys our handle before the peer starts, so the peer reads a file that nobody
    // here still has open.
    auto db = MustOpen(path);
    ASSERT_NE(db, nullptr);
    writeScenario(db.get());
    ASSERT_TRUE(CheckDB(db.get()).ok());
    ours = dumpOurs(db.get());
  }
  int status = 0;
  const std::string theirs = runPeer("dump " + path, &status);
  ASSERT_EQ(status, 0) << "the peer's consistency check failed";
  // Guards against an empty match: two dumps with nothing in them would also be equal.
  EXPECT_GT(ours.size(), 10000u);
  EXPECT_EQ(theirs, ours);
}

TEST_F(InteropTest, WeReadAndExtendWhatPeerWrites) {
  const std::string path = dir_.File("theirs.db");
  int status = 0;
  runPeer("write " + path, &status);
  ASSERT_EQ(status, 0);
  // Taken before we open the file, so it records the peer's view of its own data, untouched by our
  // commits.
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
                    // Removes 0, 3, 6 and so on up to 5997, 2000 keys spread over the whole range,
                    // so the deletes touch pages all along the peer's tree.
                    for (int i = 0; i < 6000; i += 3) {
                      if (Status s = many->Delete(key(i)); !s.ok()) return s;
                    }
                    Bucket* nested = tx.GetBucket("nest")->GetBucket("nested");
                    for (int i = 0; i < 50; ++i) {
                      // Lengths go from 0 to 490 bytes, 12250 in all, more than a 4096-byte page
                      // holds, so this bucket has to spread over several such pages.
                      if (Status s = nested->Put(key(i), std::string(i * 10, 'x')); !s.ok())
                        return s;
                    }
                    return Status();
                  }).ok());
    ASSERT_TRUE(CheckDB(db.get()).ok());
  }
  std::string ours;
  {
    // A fresh handle dumps what reached the file, not what the writing handle may have held in
    // memory.
    auto db = MustOpen(path);
    ASSERT_NE(db, nullptr);
    ours = dumpOurs(db.get());
  }
  EXPECT_EQ(runPeer("dump " + path, &status), ours);
  EXPECT_EQ(status, 0);
}

// The peer's fixed scenario (see its "same" command), repeated here. After each phase both files
// must hold the same bytes: same splits, merges, inline decisions, page allocation and freelist.
TEST_F(InteropTest, SameOperationsWriteTheSamePages) {
  const std::string theirs = dir_.File("theirs.db"), ours = dir_.File("ours.db");
  int status = 0;
  runPeer("same " + theirs, &status);
  ASSERT_EQ(status, 0);
  // Byte j is i + j modulo 256, so val(3, 3) is 3, 4, 5. No random generator has to match between
  // the two languages.
  auto val = [](int i, int n) {
    std::string v(size_t(n), '\0');
    for (int j = 0; j < n; ++j) v[size_t(j)] = static_cast<char>(i + j);
    return v;
  };
  std::vector<std::string> snaps;
  {
    auto db = MustOpen(ours);
    ASSERT_NE(db, nullptr);
    // Each call is one commit. How the work is divided into commits affects page allocation and
    // the freelist, so the calls must match the peer's one for one.
    auto update = [&](const std::function<Status(Bucket*)>& fn) {
      ASSERT_TRUE(db->Update([&](Tx& tx) -> Status {
                      Result<Bucket*> b = tx.CreateBucketIfNotExists("b");
                      if (!b.ok()) return b.status();
                      return fn(b.value());
                    }).ok());
    };
    for (int t = 0; t < 30; ++t) {
      update([&](Bucket* b) -> Status {
        for (int j = 0; j < 100; ++j) {
          // 37 shares no factor with 3000, so the 3000 steps hit each key once, in scattered
          // order: 0, 37, 74 and on to 2997, then 34. Inserts therefore land in the middle of
          // existing pages and not just at the end.
          const int i = ((t * 100 + j) * 37) % 3000;
          if (Status s = b->Put(key(i), val(i, (i * 13) % 250)); !s.ok()) return s;
        }
        return Status();
      });
    }
    snaps.push_back(testing::ReadFile(ours));
    update([&](Bucket* b) -> Status {
      // The value alone fills three 4096-byte pages exactly, so with its key and headers it spills
      // into a fourth.
      if (Status s = b->Put("big1", val(1, 3 * 4096)); !s.ok()) return s;
      return b->Put("big2", val(2, 10000));
    });
    snaps.push_back(testing::ReadFile(ours));
    for (int t = 0; t < 12; ++t) {
      update([&](Bucket* b) -> Status {
        Result<Bucket*> n = b->CreateBucketIfNotExists("nested");
        if (!n.ok()) return n.status();
        return n.value()->Put(key(t), val(t, 90));
      });
    }
    snaps.push_back(testing::ReadFile(ours));
    for (int t = 0; t < 5; ++t) {
      update([&](Bucket* b) -> Status {
        // Each commit clears 300 neighbouring keys and spares the next 100: t = 1 deletes 400 to
        // 699 and keeps 700 to 799. Whole pages empty out while others are left part full.
        for (int i = t * 400; i < t * 400 + 300; ++i) {
          if (Status s = b->Delete(key(i)); !s.ok()) return s;
        }
        return Status();
      });
    }
  }
  // The last snapshot is taken after the handle is destroyed, so it also covers whatever closing
  // does to the file.
  snaps.push_back(testing::ReadFile(ours));
  for (size_t n = 0; n < snaps.size(); ++n) {
    SCOPED_TRACE("after phase " + std::to_string(n + 1));
    // The peer numbers its snapshots from 1, so snaps[0] pairs with ".1". The order of the
    // push_back calls must follow the peer's phases.
    const std::string peer = testing::ReadFile(theirs + "." + std::to_string(n + 1));
    const std::string& mine = snaps[n];
    // ReadFile returns an empty string for a file it cannot open, so a missing snapshot stops
    // here.
    ASSERT_GT(peer.size(), 16384u);
    // The peer sizes its file by its own growth rule; beyond the shorter file only zeros.
    const size_t common = std::min(peer.size(), mine.size());
    size_t first_diff = 0;
    while (first_diff < common && peer[first_diff] == mine[first_diff]) ++first_diff;
    // Dividing by the page size names the page: with 4096-byte pages, a difference at byte 8200 is
    // in page 2.
    EXPECT_EQ(first_diff, common) << "first difference in page " << first_diff / size_t(::sysconf(_SC_PAGESIZE));
    const std::string& longer = peer.size() > mine.size() ? peer : mine;
    EXPECT_EQ(longer.find_first_not_of('\0', common), std::string::npos);
  }
}

}  // namespace
}  // namespace vantry::db
