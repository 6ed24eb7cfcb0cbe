// Node: the in-memory, editable copy of one tree page, made when a writing transaction first
// changes (or rebalances) that page. At commit, nodes are rebalanced, split to page size and
// written to newly allocated pages; the pages they came from become pending-free.
//
// Nodes belong to their transaction (Tx owns them all); the Bucket maps page ids to the nodes
// made from them. Keys and values are views into the map or into the transaction's arena; the
// transaction copies the mapped ones out before the file is mapped anew.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "db/page.h"

namespace vantry::db {

class Bucket;

struct INode {
  uint32_t flags = 0;  // leaf: kBucketLeafFlag for a nested bucket
  PageId pgid = 0;     // branch: the child page
  std::string_view key;
  std::string_view value;
};

class Node {
 public:
  explicit Node(Bucket* bucket) : bucket_(bucket) {}

  Bucket* bucket_;
  bool is_leaf_ = false;
  bool unbalanced_ = false;
  bool spilled_ = false;
  bool removed_ = false;  // merged away or collapsed; no longer part of the tree
  std::string_view key_;  // the key the parent holds for this node
  PageId pgid_ = 0;       // the page it was read from (0: new, or already freed)
  Node* parent_ = nullptr;
  std::vector<Node*> children_;  // materialised children, for spilling
  std::vector<INode> inodes_;

  Node* Root();
  size_t MinKeys() const { return is_leaf_ ? 1 : 2; }
  // 16 + the sum of 16 + key size + value size over the elements.
  uint64_t Size() const;
  bool SizeLessThan(uint64_t v) const;

  size_t ChildIndex(const Node* child) const;
  Node* ChildAt(size_t index);  // nullptr (and a poisoned tx) on a leaf or a bad index
  Node* NextSibling();
  Node* PrevSibling();

  // Inserts or replaces the element under old_key, giving it new_key.
  void Put(std::string_view old_key, std::string_view new_key, std::string_view value, PageId pgid,
           uint32_t flags);
  void Del(std::string_view key);

  // Fills the node from a page image that passed the shape check.
  void Read(const PageView& page, PageId pgid);
  // Writes the page image (flags, count, elements, data) into buf, which has Size() bytes.
  void Write(char* buf) const;

  Status Spill();
  void Rebalance();
  void RemoveChild(const Node* target);
  // Releases the page the node came from.
  void Free();

 private:
  // This node and the nodes split off it, each at most about half a page when it has more than
  // 2 * kMinKeysPerPage elements.
  std::vector<Node*> split(uint32_t page_size);
  size_t splitIndex(size_t begin, size_t end, uint64_t threshold) const;
  bool rangeFits(size_t begin, size_t end, uint32_t page_size) const;
};

}  // namespace vantry::db
