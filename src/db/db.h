// DB: one open database file, the engine under the stores.
//
// The file is a copy-on-write B+ tree of buckets in fixed-size pages, mapped read-only and
// shared; writes go through pwrite, and each commit switches between two meta pages, so after a
// crash at any point the last finished commit is what opens. Integers in pages are in the
// machine's byte order.
//
// A DB is safe for concurrent use from many threads: reading transactions run beside each other
// and beside the one writing transaction; writers wait for each other. The file is locked
// against other processes for as long as it is open.
//
//   auto db = DB::Open("vantry.db", 0600, {.timeout = std::chrono::seconds(1)});
//   Status s = db.value()->Update([](Tx& tx) -> Status {
//     Result<Bucket*> b = tx.CreateBucketIfNotExists("config");
//     if (!b.ok()) return b.status();
//     return b.value()->Put("css", "\"\"");
//   });
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/status.h"
#include "db/freelist.h"
#include "db/meta.h"
#include "db/tx.h"

namespace vantry::db {

struct Options {
  // How long to wait for another process's lock: "timeout" after it. Zero waits forever.
  std::chrono::milliseconds timeout{0};
  // Run Tx::Check before every commit's meta write and refuse the commit when it fails.
  bool strict = false;
};

class DB {
 public:
  // Opens or creates the file at path (created with permission mode). Errors: "timeout",
  // "invalid database", "version mismatch", "checksum error", "file size too small",
  // "mmap too large", system errors, "database corrupted" for a damaged freelist.
  static Result<std::unique_ptr<DB>> Open(const std::string& path, mode_t mode,
                                          const Options& options = {});
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // A new transaction, owned by the caller. A writing one waits for the writer before it.
  // "database not open" after Close.
  // The writer lock and a reader's hold on the map span the transaction (released when it
  // ends), which the lock annotations cannot follow.
  Result<std::unique_ptr<Tx>> Begin(bool writable) VANTRY_TSA(no_thread_safety_analysis);

  // Runs fn in a reading transaction. Returns fn's error, or the damage the transaction met.
  Status View(const std::function<Status(Tx&)>& fn);
  // Runs fn in a writing transaction and commits it when fn succeeds; rolls back otherwise.
  Status Update(const std::function<Status(Tx&)>& fn);

  // Waits for open transactions, unmaps and closes the file (releasing the lock).
  Status Close();

  uint32_t page_size() const { return page_size_; }
  const std::string& path() const { return path_; }

 private:
  friend class Tx;

  DB() = default;
  Status openFile(const std::string& path, mode_t mode, const Options& options);
  Status initFile();
  Status mapFile(uint64_t min_size);
  Status loadFreelist();
  // Maps the file anew, at least min_size bytes, once no reader uses the old map.
  Status remap(uint64_t min_size, Tx* writer);
  Status grow(uint64_t size, Tx* writer);
  char* takePage();
  void returnPage(std::unique_ptr<char[]> page);
  void endRead(uint64_t txid) VANTRY_TSA(no_thread_safety_analysis);
  void endWrite() VANTRY_TSA(no_thread_safety_analysis);

  std::string path_;
  Options options_;
  int fd_ = -1;
  uint32_t page_size_ = 0;

  // The map. Replaced only under the exclusive lock; readers hold it shared while open.
  // New readers pass remap_gate_ first, which a remapping writer holds while it waits for the
  // open readers to finish, so a steady stream of readers cannot starve it. (So a thread must
  // not begin a transaction while it holds another one open.)
  Mutex remap_gate_;
  SharedMutex mmap_mu_;
  char* data_ = nullptr;
  uint64_t map_size_ = 0;

  Mutex writer_mu_;  // held for the whole of a writing transaction

  Mutex meta_mu_;
  Meta meta_ GUARDED_BY(meta_mu_);  // the current state
  uint64_t file_size_ GUARDED_BY(meta_mu_) = 0;
  std::multiset<uint64_t> readers_ GUARDED_BY(meta_mu_);  // txids of open readers
  bool open_ GUARDED_BY(meta_mu_) = false;

  // Used under writer_mu_ only.
  Freelist freelist_;
  std::vector<std::unique_ptr<char[]>> page_pool_;
};

}  // namespace vantry::db
