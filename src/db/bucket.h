// Bucket: a map of byte-string keys (1 to 32,768 bytes, ascending bytewise order) to byte-string
// values or to nested buckets. Reached from a Tx and valid until that transaction ends; used by
// the transaction's thread only.
//
// Views returned by Get point into the map or the transaction's memory and are valid until the
// transaction ends (a commit may map the file anew): copy what must live longer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/status.h"
#include "db/cursor.h"
#include "db/page.h"

namespace vantry::db {

class Node;
class Tx;

class Bucket {
 public:
  explicit Bucket(Tx* tx) : tx_(tx) {}
  Bucket(const Bucket&) = delete;
  Bucket& operator=(const Bucket&) = delete;

  // The value under key; none when the key is missing or holds a nested bucket.
  std::optional<std::string_view> Get(std::string_view key);
  // Errors: "tx closed", "tx not writable", "key required", "key too large", "value too large",
  // "incompatible value" (the key holds a bucket).
  Status Put(std::string_view key, std::string_view value);
  // Removing a missing key is no error; a key holding a bucket is "incompatible value".
  Status Delete(std::string_view key);

  // The nested bucket under name, owned by this bucket; nullptr when there is none.
  Bucket* GetBucket(std::string_view name);
  // Errors: "bucket name required", "bucket already exists", "incompatible value" (the name
  // holds a plain value), and those of Put.
  Result<Bucket*> CreateBucket(std::string_view name);
  Result<Bucket*> CreateBucketIfNotExists(std::string_view name);

  Cursor NewCursor() { return Cursor(this); }
  Tx* tx() const { return tx_; }
  PageId root() const { return root_; }

 private:
  friend class Cursor;
  friend class DB;
  friend class Node;
  friend class Tx;

  Status checkWritable(std::string_view key) const;
  std::unique_ptr<Bucket> openBucket(std::string_view value);
  // The page or the node (whichever holds the current state) of page id.
  void pageNode(PageId id, PageView* page, Node** node);
  Node* node(PageId id, Node* parent);

  bool inlineable() const;
  std::string_view writeInline();
  Status spill();
  void rebalance();
  void free();
  void freeTree(PageId id, int depth);

  Tx* tx_;
  PageId root_ = 0;
  uint64_t sequence_ = 0;
  PageView inline_page_;  // an inline bucket's leaf image; data is null otherwise
  Node* root_node_ = nullptr;
  std::map<std::string, std::unique_ptr<Bucket>, std::less<>> buckets_;
  std::unordered_map<PageId, Node*> nodes_;
};

}  // namespace vantry::db
