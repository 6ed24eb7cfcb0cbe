// The engine and the Go peer on the same workloads, one after the other, printed as a table of
// times and ratios (peer time / our time: above 1 means the engine is faster).
//   puts     100,000 puts of 100-byte values in one transaction
//   commits  1,000 transactions of one put each (two data syncs each)
//   gets     1,000,000 random gets in one reading transaction
//   scan     a full cursor scan
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "db/db.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantry::Status;
using vantry::db::Bucket;
using vantry::db::Tx;

constexpr int kPuts = 100000;
constexpr int kCommits = 1000;
constexpr int kGets = 1000000;

// Writes the number as eight bytes, highest first, so that comparing keys byte by byte gives
// numeric order: 258 ends in the bytes 1 and 2 and sorts after 255, which ends in 0 and 255.
std::string keyOf(uint64_t i) {
  std::string k(8, '\0');
  for (int b = 0; b < 8; ++b) k[b] = static_cast<char>(i >> (56 - 8 * b));
  return k;
}

int64_t nanosSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

[[noreturn]] void die(const std::string& what) {
  fprintf(stderr, "db_bench: %s\n", what.c_str());
  exit(1);
}

// Runs the four workloads on one database, in an order that matters: the gets look up keys the
// puts stored, and the scan counts what puts and commits left together. A failure ends the process
// through die.
std::map<std::string, int64_t> runOurs(const std::string& path) {
  auto opened = vantry::db::DB::Open(path, 0600);
  if (!opened.ok()) die(opened.status().message());
  vantry::db::DB& db = *opened.value();
  std::map<std::string, int64_t> t;
  const std::string value(100, 'v');

  auto start = Clock::now();
  Status s = db.Update([&](Tx& tx) -> Status {
    auto b = tx.CreateBucketIfNotExists("bench");
    if (!b.ok()) return b.status();
    for (int i = 0; i < kPuts; ++i) {
      if (Status p = b.value()->Put(keyOf(i), value); !p.ok()) return p;
    }
    return Status();
  });
  if (!s.ok()) die(s.message());
  // Read after Update has returned, so the work of finishing the one large transaction counts too.
  t["puts"] = nanosSince(start);

  start = Clock::now();
  for (int i = 0; i < kCommits; ++i) {
    // Numbering from kPuts on, 100000 to 100999, makes these new keys rather than overwrites; the
    // scan's expected count of 101,000 relies on it.
    s = db.Update([&](Tx& tx) { return tx.GetBucket("bench")->Put(keyOf(kPuts + i), value); });
    if (!s.ok()) die(s.message());
  }
  t["commits"] = nanosSince(start);

  // The fixed seed repeats the same key sequence in each run. The keys are built before the clock
  // starts, so making a million strings is not timed.
  std::mt19937 rng(1);
  std::vector<std::string> order(kGets);
  for (auto& k : order) k = keyOf(rng() % kPuts);
  start = Clock::now();
  int found = 0;
  s = db.View([&](Tx& tx) {
    Bucket* b = tx.GetBucket("bench");
    // Adds 1 for a hit and 0 for a miss, so a single missing key leaves found below kGets and
    // fails the run.
    for (const std::string& k : order) found += b->Get(k).has_value();
    return Status();
  });
  t["gets"] = nanosSince(start);
  if (!s.ok() || found != kGets) die("gets missed keys");

  start = Clock::now();
  int count = 0;
  s = db.View([&](Tx& tx) {
    vantry::db::Cursor c = tx.GetBucket("bench")->NewCursor();
    for (bool ok = c.First(); ok; ok = c.Next()) ++count;
    return Status();
  });
  t["scan"] = nanosSince(start);
  if (!s.ok() || count != kPuts + kCommits) die("scan count");
  return t;
}

// Runs the peer program as a child process and reads its times from its output. Without
// VANTRY_BOLT_PEER the map stays empty, and main prints dashes in the peer's columns.
std::map<std::string, int64_t> runPeer(const std::string& path) {
  std::map<std::string, int64_t> t;
#ifdef VANTRY_BOLT_PEER
  const std::string cmd = std::string(VANTRY_BOLT_PEER) + " bench " + path + " " +
                          std::to_string(kPuts) + " " + std::to_string(kCommits) + " " +
                          std::to_string(kGets);
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) die("cannot run the peer");
  // Room for the 31 characters that %31s may store and the terminating zero.
  char name[32];
  long long ns;
  while (fscanf(f, "%31s %lld", name, &ns) == 2) t[name] = ns;
  if (pclose(f) != 0) die("the peer failed");
#else
  (void)path;
#endif
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir =
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
  const std::string ours = (dir / ("vantry-bench-" + std::to_string(getpid()) + ".db")).string();
  const std::string theirs = (dir / ("peer-bench-" + std::to_string(getpid()) + ".db")).string();
  // Process ids get reused, so a file left under the same name would turn the puts into overwrites
  // of existing keys.
  std::filesystem::remove(ours);
  std::filesystem::remove(theirs);
  const auto a = runOurs(ours);
  const auto b = runPeer(theirs);
  std::filesystem::remove(ours);
  std::filesystem::remove(theirs);

  printf("%-8s %14s %14s %8s\n", "workload", "vantry ms", "peer ms", "ratio");
  for (const char* w : {"puts", "commits", "gets", "scan"}) {
    const double ms = a.at(w) / 1e6;
    auto it = b.find(w);
    if (it == b.end()) {
      printf("%-8s %14.2f %14s %8s\n", w, ms, "-", "-");
    } else {
      // A peer time of 3 ms against 1.5 ms here prints 2.00.
      printf("%-8s %14.2f %14.2f %8.2f\n", w, ms, it->second / 1e6,
             static_cast<double>(it->second) / static_cast<double>(a.at(w)));
    }
  }
  return 0;
}
