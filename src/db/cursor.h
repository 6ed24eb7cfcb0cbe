// Cursor: walks a bucket's entries in ascending key order. Nested buckets appear as entries with
// is_bucket() set and an empty value.
//
// Used by one thread, within its transaction. key() and value() point into the map or the
// transaction's memory: valid until the transaction ends (a commit may map the file anew).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "db/page.h"

namespace vantry::db {

class Bucket;
class Node;

class Cursor {
 public:
  explicit Cursor(Bucket* bucket) : bucket_(bucket) {}

  // Each returns false when there is no entry there (the cursor is then at the end).
  bool First();
  bool Seek(std::string_view key);  // the first entry whose key is >= key
  bool Next();

  std::string_view key() const { return key_; }
  std::string_view value() const { return is_bucket() ? std::string_view() : value_; }
  bool is_bucket() const { return (flags_ & kBucketLeafFlag) != 0; }

 private:
  friend class Bucket;

  struct ElemRef {
    PageId id = 0;
    PageView page;
    Node* node = nullptr;
    size_t index = 0;
    size_t count() const;
    bool is_leaf() const;
  };

  // Positions at key or where it would go, without moving past the end of a leaf; returns the
  // entry there, if any (its key may differ from the one asked for).
  bool seekRaw(std::string_view key);
  void search(std::string_view key, PageId pgid);
  void nsearch(std::string_view key);
  bool push(PageId pgid);
  void goFirst();
  bool next();
  bool keyValue();
  // The node of the current leaf, materialising the path from the root.
  Node* node();

  Bucket* bucket_;
  std::vector<ElemRef> stack_;
  std::string_view key_;
  std::string_view value_;  // for a nested bucket, its header (what the bucket code reads)
  uint32_t flags_ = 0;
};

}  // namespace vantry::db
