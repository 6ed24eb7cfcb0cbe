// Tx: one transaction, reading or writing. A reading transaction sees the state of the last
// commit before it began, for as long as it is open; any number may be open at once. A writing
// transaction holds the database's writer lock from Begin until Commit or Rollback.
//
// A Tx is used by one thread. It must end before its DB is closed; the destructor rolls back a
// transaction that is still open.
//
// A page found damaged while reading (out of range, wrong kind, elements past its end) poisons
// the transaction: the operation sees no data there, corruption() says what was wrong, and a
// poisoned writing transaction refuses to commit. DB::View and DB::Update report it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "db/arena.h"
#include "db/bucket.h"
#include "db/meta.h"
#include "db/node.h"
#include "db/page.h"

namespace vantry::db {

class DB;
class Freelist;

class Tx {
 public:
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  bool writable() const { return writable_; }
  bool open() const { return open_; }
  uint64_t id() const { return meta_.txid; }
  const Meta& meta() const { return meta_; }
  uint32_t page_size() const { return page_size_; }

  // The root bucket, whose entries are the top-level buckets.
  Bucket& root() { return root_; }
  Bucket* GetBucket(std::string_view name) { return root_.GetBucket(name); }
  Result<Bucket*> CreateBucket(std::string_view name) { return root_.CreateBucket(name); }
  Result<Bucket*> CreateBucketIfNotExists(std::string_view name) {
    return root_.CreateBucketIfNotExists(name);
  }

  // Writes the changes and makes them the current state. On any failure nothing changes on disk
  // and the transaction is closed. "tx closed", "tx not writable".
  Status Commit();
  // Drops the changes (writing) or releases the snapshot (reading).
  Status Rollback();

  // Walks the whole file as this transaction sees it: every page below the high-water mark is
  // reachable exactly once or free, the freelist is disjoint from reachable pages, keys ascend in
  // every page and each branch key equals its child's first key. OK, or ErrCorrupted listing
  // every problem found.
  Status Check();

  // The bounds-checked image of page id as this transaction sees it (pages it wrote included).
  // ErrCorrupted when the page cannot be there.
  Result<PageView> pageChecked(PageId id) const;

  // OK, or the first damage this transaction met.
  const Status& corruption() const { return corruption_; }

 private:
  friend class Bucket;
  friend class Cursor;
  friend class DB;
  friend class Node;

  struct Dirty {
    std::unique_ptr<char[]> buf;
    uint32_t pages = 0;
  };

  Tx(DB* db, bool writable);

  // The page image of id, its span bounded by the file. A page that cannot be there poisons the
  // transaction and reads as an empty leaf.
  PageView PageAt(PageId id);
  // Marks every page the tree and the metas use (for a file that stores no freelist).
  Status markReachable(std::vector<bool>* used);
  // As PageAt, and the page must be a well-formed branch or leaf.
  PageView TreePage(PageId id);
  // Allocates n consecutive pages and a zeroed buffer for them, to be written at commit.
  Result<char*> Allocate(uint32_t n, PageId* id);
  Node* NewNode(Bucket* bucket);
  void Poison(const std::string& detail);
  bool poisoned() const { return !corruption_.ok(); }
  Arena& arena() { return arena_; }
  Freelist& freelist();
  // Copies every node's mapped keys and values into the arena (the map is about to move).
  void Dereference(const char* begin, const char* end);
  void close();
  Status rollbackWrite();
  Status writePages();

  DB* db_;
  bool writable_;
  bool open_ = true;
  uint32_t page_size_ = 0;
  Meta meta_;
  PageId begin_hwm_ = 0;
  // The map and how much of it holds file data. A reader's stay as they were at Begin; the
  // writer's follow its own remaps and growth.
  const char* data_ = nullptr;
  uint64_t limit_ = 0;
  Bucket root_;
  Arena arena_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::map<PageId, Dirty> dirty_;
  Status corruption_;
};

}  // namespace vantry::db
