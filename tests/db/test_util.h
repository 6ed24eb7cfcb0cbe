// Helpers shared by the engine tests: small database shortcuts (and the shared TempDir).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "db/db.h"
#include "testing/temp_dir.h"

namespace vantry::db::testing {

using vantry::testing::TempDir;

inline std::unique_ptr<DB> MustOpen(const std::string& path, Options opts = {}) {
  opts.strict = true;
  Result<std::unique_ptr<DB>> db = DB::Open(path, 0600, opts);
  if (!db.ok()) return nullptr;
  return std::move(db.value());
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Every entry of a bucket and its nested buckets, as "path/key" -> value; a nested bucket
// appears as "path/name/" -> "<bucket>".
inline void DumpBucket(Bucket* b, const std::string& prefix,
                       std::map<std::string, std::string>* out) {
  Cursor c = b->NewCursor();
  for (bool ok = c.First(); ok; ok = c.Next()) {
    const std::string key(c.key());
    if (c.is_bucket()) {
      (*out)[prefix + key + "/"] = "<bucket>";
      // Null only in a damaged file, where the cursor and a lookup may disagree.
      if (Bucket* nested = b->GetBucket(key)) DumpBucket(nested, prefix + key + "/", out);
    } else {
      (*out)[prefix + key] = std::string(c.value());
    }
  }
}

inline std::map<std::string, std::string> Dump(DB* db) {
  std::map<std::string, std::string> out;
  Status s = db->View([&](Tx& tx) {
    DumpBucket(&tx.root(), "", &out);
    return Status();
  });
  if (!s.ok()) out["<error>"] = s.message();
  return out;
}

inline Status CheckDB(DB* db) {
  return db->View([](Tx& tx) { return tx.Check(); });
}

}  // namespace vantry::db::testing
