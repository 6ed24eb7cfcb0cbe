// libFuzzer target: the input is a whole database file. Opening it, reading every entry, checking
// it and committing a change must end in an error or success, never a crash or a read outside
// the map. Build and run: make fuzz-db (clang).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "db/db.h"

namespace {

void walk(vantry::db::Bucket* b, int depth) {
  if (b == nullptr || depth > 8) return;
  vantry::db::Cursor c = b->NewCursor();
  for (bool ok = c.First(); ok; ok = c.Next()) {
    if (c.is_bucket()) walk(b->GetBucket(c.key()), depth + 1);
  }
}

}  // namespace

// With VANTRY_FUZZ_SEED set, first writes a small valid file there (nested, inline and multi-page
// buckets) for the corpus to start from.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* seed = getenv("VANTRY_FUZZ_SEED");
  if (seed == nullptr) return 0;
  unlink(seed);
  auto db = vantry::db::DB::Open(seed, 0600);
  if (!db.ok()) return 0;
  (void)db.value()->Update([](vantry::db::Tx& tx) -> vantry::Status {
    auto b = tx.CreateBucket("b");
    if (!b.ok()) return b.status();
    for (int i = 0; i < 200; ++i) {
      if (auto s = b.value()->Put("key" + std::to_string(i), std::string(i % 40, 'v')); !s.ok()) {
        return s;
      }
    }
    auto in = b.value()->CreateBucket("inline");
    if (!in.ok()) return in.status();
    return in.value()->Put("x", "y");
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path =
      (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : std::string("/tmp")) +
      "/vantry-fuzz-" + std::to_string(getpid()) + ".db";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  {
    auto db = vantry::db::DB::Open(path, 0600);
    if (db.ok()) {
      (void)db.value()->View([](vantry::db::Tx& tx) {
        walk(&tx.root(), 0);
        return tx.Check();
      });
      (void)db.value()->Update([](vantry::db::Tx& tx) -> vantry::Status {
        auto b = tx.CreateBucketIfNotExists("fuzz");
        if (!b.ok()) return b.status();
        (void)b.value()->Delete("a");
        return b.value()->Put("k", std::string(300, 'v'));
      });
    }
  }
  unlink(path.c_str());
  return 0;
}
