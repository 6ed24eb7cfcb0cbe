/*
 * Reads and edits one bucket in a tree of nested buckets, and at commit writes its changes back. A
 * lookup runs a Cursor from root_, and pageNode hands it either the stored page or the in-memory
 * node that has replaced it. Edits first turn the path to a leaf into nodes, recorded in nodes_
 * and root_node_, then change the leaf node. Opened children stay in buckets_, so spill and
 * rebalance can reach them. Root 0 marks an inline bucket, whose leaf image follows the 16-byte
 * header in its parent's value.
 */
#include "db/bucket.h"

#include <algorithm>
#include <vector>

#include "db/coding.h"
#include "db/errors.h"
#include "db/freelist.h"
#include "db/node.h"
#include "db/page.h"
#include "db/tx.h"

namespace vantry::db {
Status Bucket::checkWritable(std::string_view key) const {
  if (!tx_->open()) return Status(ErrTxClosed);
  if (!tx_->writable()) return Status(ErrTxNotWritable);
  if (tx_->poisoned()) return tx_->corruption();
  if (key.size() > kMaxKeySize) return Status(ErrKeyTooLarge);
  return Status();
}

// The seek stops at the first key not below the wanted one, so equality is tested here: with keys
// "a" and "c", asking for "b" lands on "c" and gives none.
std::optional<std::string_view> Bucket::Get(std::string_view key) {
  if (!tx_->open()) return std::nullopt;
  Cursor c(this);
  if (!c.seekRaw(key) || c.key_ != key || c.is_bucket()) return std::nullopt;
  return c.value_;
}

Status Bucket::Put(std::string_view key, std::string_view value) {
  if (!tx_->open()) return Status(ErrTxClosed);
  if (!tx_->writable()) return Status(ErrTxNotWritable);
  if (key.empty()) return Status(ErrKeyRequired);
  if (key.size() > kMaxKeySize) return Status(ErrKeyTooLarge);
  if (value.size() > kMaxValueSize) return Status(ErrValueTooLarge);
  if (tx_->poisoned()) return tx_->corruption();
  Cursor c(this);
  if (c.seekRaw(key) && c.key_ == key && c.is_bucket()) return Status(ErrIncompatibleValue);
  Node* n = c.node();
  // Poisoning is tested again after the seek, because the seek itself can discover damage.
  if (n == nullptr || tx_->poisoned()) {
    if (!tx_->poisoned()) tx_->Poison("no leaf for key");
    return tx_->corruption();
  }
  // The copies live as long as the transaction, so the caller may reuse its buffers as soon as Put
  // returns.
  const std::string_view k = tx_->arena().Copy(key);
  n->Put(k, k, tx_->arena().Copy(value), 0, 0);
  return Status();
}

Status Bucket::Delete(std::string_view key) {
  if (!tx_->open()) return Status(ErrTxClosed);
  if (!tx_->writable()) return Status(ErrTxNotWritable);
  if (tx_->poisoned()) return tx_->corruption();
  Cursor c(this);
  // A missing key returns the transaction's corruption status, so damage met by the seek is not
  // mistaken for a plain absence.
  if (!c.seekRaw(key) || c.key_ != key) return tx_->corruption();
  if (c.is_bucket()) return Status(ErrIncompatibleValue);
  Node* n = c.node();
  if (n == nullptr) return tx_->corruption();
  n->Del(key);
  return Status();
}

Bucket* Bucket::GetBucket(std::string_view name) {
  if (!tx_->open()) return nullptr;
  if (auto it = buckets_.find(name); it != buckets_.end()) return it->second.get();
  Cursor c(this);
  if (!c.seekRaw(name) || c.key_ != name || !c.is_bucket()) return nullptr;
  std::unique_ptr<Bucket> child = openBucket(c.value_);
  Bucket* raw = child.get();
  // Kept so that later calls give the same object; a second Bucket for one name would hold its own
  // nodes, and spill visits only the children in this map.
  buckets_.emplace(std::string(name), std::move(child));
  return raw;
}

std::unique_ptr<Bucket> Bucket::openBucket(std::string_view value) {
  auto child = std::make_unique<Bucket>(tx_);
  // A writer's nodes may move this value (or the map under it); keep a copy of our own.
  if (tx_->writable()) value = tx_->arena().Copy(value);
  if (value.size() < kBucketHeaderSize) {
    tx_->Poison("bucket header shorter than 16 bytes");
    child->inline_page_ = EmptyLeafPage();
    return child;
  }
  child->root_ = Load64(value.data());
  child->sequence_ = Load64(value.data() + 8);
  // Root 0: everything after the header is the leaf image. The view points into value, which a
  // writer has just copied into its arena.
  if (child->root_ == 0) {
    child->inline_page_ =
        PageView{value.data() + kBucketHeaderSize, value.size() - kBucketHeaderSize};
  }
  return child;
}

Result<Bucket*> Bucket::CreateBucket(std::string_view name) {
  if (!tx_->open()) return Status(ErrTxClosed);
  if (!tx_->writable()) return Status(ErrTxNotWritable);
  if (name.empty()) return Status(ErrBucketNameRequired);
  if (Status s = checkWritable(name); !s.ok()) return s;
  Cursor c(this);
  if (c.seekRaw(name) && c.key_ == name) {
    return Status(c.is_bucket() ? ErrBucketExists : ErrIncompatibleValue);
  }
  // An empty bucket is a header (root 0) followed by an empty leaf page image.
  char* value = tx_->arena().Allocate(kBucketHeaderSize + kPageHeaderSize);
  // Zeroing sets the root, the sequence and the page's element count to 0, so the leaf flag is the
  // one field left to fill in.
  std::memset(value, 0, kBucketHeaderSize + kPageHeaderSize);
  Store16(value + kBucketHeaderSize + 8, kLeafPage);
  Node* n = c.node();
  if (n == nullptr) return tx_->corruption();
  const std::string_view key = tx_->arena().Copy(name);
  n->Put(key, key, std::string_view(value, kBucketHeaderSize + kPageHeaderSize), 0,
         kBucketLeafFlag);
  // This bucket now has a nested bucket, so it can no longer be read from its inline image.
  inline_page_ = PageView{};
  Bucket* child = GetBucket(name);
  if (child == nullptr) return tx_->corruption();
  return child;
}

Result<Bucket*> Bucket::CreateBucketIfNotExists(std::string_view name) {
  Result<Bucket*> b = CreateBucket(name);
  if (b.ok()) return b;
  if (b.status().code() == ErrBucketExists) {
    Bucket* child = GetBucket(name);
    if (child == nullptr) return tx_->corruption();
    return child;
  }
  return b;
}

void Bucket::pageNode(PageId id, PageView* page, Node** node) {
  *page = PageView{};
  *node = nullptr;
  if (root_ == 0) {
    if (id != 0) {
      tx_->Poison("inline bucket refers to page " + std::to_string(id));
      *page = EmptyLeafPage();
      return;
    }
    if (root_node_ != nullptr) {
      *node = root_node_;
      return;
    }
    if (inline_page_.data == nullptr || !TreePageShapeOK(inline_page_) || !inline_page_.is_leaf()) {
      tx_->Poison("malformed inline bucket");
      *page = EmptyLeafPage();
      return;
    }
    *page = inline_page_;
    return;
  }
  if (auto it = nodes_.find(id); it != nodes_.end()) {
    *node = it->second;
    return;
  }
  *page = tx_->TreePage(id);
}

// Gives the one node for a page, reading it in on first use; a second copy would let edits
// diverge. A null parent makes it the bucket's root node, otherwise it joins the parent's
// children. An inline bucket's root is filed under id 0.
Node* Bucket::node(PageId id, Node* parent) {
  if (auto it = nodes_.find(id); it != nodes_.end()) return it->second;
  Node* n = tx_->NewNode(this);
  n->parent_ = parent;
  if (parent == nullptr) {
    root_node_ = n;
  } else {
    parent->children_.push_back(n);
  }
  PageView p;
  if (root_ == 0) {
    p = (inline_page_.data != nullptr && TreePageShapeOK(inline_page_)) ? inline_page_
                                                                        : EmptyLeafPage();
    if (p.data == EmptyLeafPage().data && inline_page_.data != nullptr) {
      tx_->Poison("malformed inline bucket");
    }
  } else {
    p = tx_->TreePage(id);
  }
  n->Read(p, id);
  nodes_[id] = n;
  return n;
}

// Tells whether the bucket can be stored inside its parent: a single leaf, no nested buckets, and
// an image of at most a quarter page. With 4096-byte pages, 1024 bytes pass and 1025 do not. A
// bucket with no root node answers false, which sends it to the ordinary spill.
bool Bucket::inlineable() const {
  const Node* n = root_node_;
  if (n == nullptr || !n->is_leaf_) return false;
  uint64_t size = kPageHeaderSize;
  for (const INode& in : n->inodes_) {
    size += kElementSize + in.key.size() + in.value.size();
    if (in.flags & kBucketLeafFlag) return false;
    if (size > tx_->page_size() / 4) return false;
  }
  return true;
}

// Needs root_ to be 0 already, which free sees to; a nonzero root would make openBucket ignore the
// image.
std::string_view Bucket::writeInline() {
  const uint64_t size = kBucketHeaderSize + root_node_->Size();
  char* buf = tx_->arena().Allocate(static_cast<size_t>(size));
  std::memset(buf, 0, static_cast<size_t>(size));
  Store64(buf, root_);
  Store64(buf + 8, sequence_);
  root_node_->Write(buf + kBucketHeaderSize);
  return {buf, static_cast<size_t>(size)};
}

// Handles children before this bucket's own nodes, because each changed child's new root or inline
// image is put into a leaf here, and that must happen before the leaf itself is spilled.
Status Bucket::spill() {
  for (auto& [name, child] : buckets_) {
    std::string_view value;
    if (child->inlineable()) {
      child->free();
      if (tx_->poisoned()) return tx_->corruption();
      value = child->writeInline();
    } else {
      // This can give an untouched child a root node, when a grandchild's header is put into it,
      // so the test for an untouched bucket has to come afterwards.
      Status s = child->spill();
      if (!s.ok()) return s;
      char* header = tx_->arena().Allocate(kBucketHeaderSize);
      Store64(header, child->root_);
      Store64(header + 8, child->sequence_);
      value = std::string_view(header, kBucketHeaderSize);
    }
    // An untouched bucket keeps its entry as it is.
    if (child->root_node_ == nullptr) continue;
    Cursor c(this);
    if (!c.seekRaw(name) || c.key_ != name) {
      tx_->Poison("misplaced bucket header: " + name);
      return tx_->corruption();
    }
    if (!c.is_bucket()) {
      tx_->Poison("unexpected bucket header flag: " + name);
      return tx_->corruption();
    }
    Node* n = c.node();
    if (n == nullptr) return tx_->corruption();
    n->Put(name, name, value, 0, kBucketLeafFlag);
  }
  if (root_node_ == nullptr) return Status();
  Status s = root_node_->Spill();
  if (!s.ok()) return s;
  root_node_ = root_node_->Root();
  if (root_node_->pgid_ >= tx_->meta_.hwm) {
    return Corrupted("bucket root " + std::to_string(root_node_->pgid_) +
                     " beyond the high-water mark");
  }
  root_ = root_node_->pgid_;
  return Status();
}

void Bucket::rebalance() {
  // A snapshot sorted by page id: the loop does not iterate over nodes_ while nodes change, and
  // the order does not depend on hashing.
  std::vector<Node*> list;
  list.reserve(nodes_.size());
  for (const auto& [id, n] : nodes_) list.push_back(n);
  std::sort(list.begin(), list.end(),
            [](const Node* a, const Node* b) { return a->pgid_ < b->pgid_; });
  for (Node* n : list) n->Rebalance();
  for (auto& [name, child] : buckets_) child->rebalance();
}

void Bucket::free() {
  if (root_ == 0) return;
  freeTree(root_, 0);
  root_ = 0;
}

// Releases a subtree, using nodes where they exist and stored pages otherwise. Child ids are
// gathered before the page is released, and the descent comes last. The depth limit ends the
// recursion if damaged pages form a loop.
void Bucket::freeTree(PageId id, int depth) {
  if (depth > static_cast<int>(kMaxTreeDepth)) {
    tx_->Poison("tree too deep while freeing");
    return;
  }
  PageView p;
  Node* n = nullptr;
  pageNode(id, &p, &n);
  if (tx_->poisoned()) return;
  std::vector<PageId> children;
  if (n != nullptr) {
    if (!n->is_leaf_) {
      for (const INode& in : n->inodes_) children.push_back(in.pgid);
    }
    n->Free();
  } else {
    if (!p.is_leaf()) {
      for (uint32_t i = 0; i < p.count(); ++i) {
        BranchElem e;
        if (!ReadBranchElem(p, i, &e)) {
          tx_->Poison("branch element past the end of page " + std::to_string(id));
          return;
        }
        children.push_back(e.child);
      }
    }
    Status s = tx_->freelist().Free(tx_->id(), id, PageOverflowOf(p.data));
    if (!s.ok()) {
      tx_->Poison(s.message());
      return;
    }
  }
  for (PageId child : children) freeTree(child, depth + 1);
}

}  // namespace vantry::db
