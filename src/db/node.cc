/*
 * Holds tree pages as editable, key-sorted element lists and turns them back into page images at
 * commit. Read fills a node from a page and Put and Del change it; then Rebalance merges or
 * removes nodes that have shrunk, and Spill cuts large ones into pieces and writes them, children
 * before parents, to newly allocated pages. A parent finds a child by key_, the key it holds for
 * that child, so key_ may lag behind the child's real first key until Spill brings both up to
 * date. Damage met on the way poisons the transaction.
 */
#include "db/node.h"

#include <algorithm>

#include "db/bucket.h"
#include "db/coding.h"
#include "db/freelist.h"
#include "db/tx.h"

namespace vantry::db {
namespace {

// The result equals inodes.size() when every key is smaller, so callers check it before indexing.
// With keys b and d, looking up c gives 1 and e gives 2.
size_t lowerBound(const std::vector<INode>& inodes, std::string_view key) {
  auto it = std::lower_bound(inodes.begin(), inodes.end(), key,
                             [](const INode& in, std::string_view k) { return in.key < k; });
  return static_cast<size_t>(it - inodes.begin());
}

}  // namespace

Node* Node::Root() {
  Node* n = this;
  while (n->parent_ != nullptr) n = n->parent_;
  return n;
}

uint64_t Node::Size() const {
  uint64_t sz = kPageHeaderSize;
  for (const INode& in : inodes_) sz += kElementSize + in.key.size() + in.value.size();
  return sz;
}

// Stops adding as soon as the total reaches v, which spares a large node the full walk. A size
// equal to v does not count as less.
bool Node::SizeLessThan(uint64_t v) const {
  uint64_t sz = kPageHeaderSize;
  for (const INode& in : inodes_) {
    sz += kElementSize + in.key.size() + in.value.size();
    if (sz >= v) return false;
  }
  return true;
}

// Searches for key_ rather than the child's first element, because edits to the child may have
// changed that element while the parent still holds the old key.
size_t Node::ChildIndex(const Node* child) const { return lowerBound(inodes_, child->key_); }

Node* Node::ChildAt(size_t index) {
  if (is_leaf_ || index >= inodes_.size()) {
    bucket_->tx()->Poison("child of a leaf or past the end of a branch");
    return nullptr;
  }
  return bucket_->node(inodes_[index].pgid, this);
}

Node* Node::NextSibling() {
  if (parent_ == nullptr) return nullptr;
  const size_t index = parent_->ChildIndex(this);
  if (index + 1 >= parent_->inodes_.size()) return nullptr;
  return parent_->ChildAt(index + 1);
}

Node* Node::PrevSibling() {
  if (parent_ == nullptr) return nullptr;
  const size_t index = parent_->ChildIndex(this);
  if (index == 0) return nullptr;
  return parent_->ChildAt(index - 1);
}

// Spill uses the two keys to rename a parent's entry: if the parent holds c and the child now
// starts at b, Put(c, b, ...) rewrites the entry in place. The position comes from old_key alone,
// so new_key must sort between the neighbours or later binary searches go wrong.
void Node::Put(std::string_view old_key, std::string_view new_key, std::string_view value,
               PageId pgid, uint32_t flags) {
  const size_t index = lowerBound(inodes_, old_key);
  const bool exact = index < inodes_.size() && inodes_[index].key == old_key;
  if (!exact) inodes_.insert(inodes_.begin() + static_cast<std::ptrdiff_t>(index), INode{});
  INode& in = inodes_[index];
  in.flags = flags;
  in.key = new_key;
  in.value = value;
  in.pgid = pgid;
}

// A missing key leaves the node unflagged. Setting unbalanced_ after a removal is what lets a
// later Rebalance do any work here.
void Node::Del(std::string_view key) {
  const size_t index = lowerBound(inodes_, key);
  if (index >= inodes_.size() || inodes_[index].key != key) return;
  inodes_.erase(inodes_.begin() + static_cast<std::ptrdiff_t>(index));
  unbalanced_ = true;
}

// Keys and values are stored as views into the page, not copies, so the page memory must outlive
// them or Tx::Dereference must copy them first.
void Node::Read(const PageView& page, PageId pgid) {
  pgid_ = pgid;
  is_leaf_ = page.is_leaf();
  const uint32_t count = page.count();
  inodes_.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    INode& in = inodes_[i];
    if (is_leaf_) {
      LeafElem e;
      if (!ReadLeafElem(page, i, &e)) {
        bucket_->tx()->Poison("leaf element past the end of page " + std::to_string(pgid));
        // Keeps the i elements already read and drops the blank ones that the resize above
        // created.
        inodes_.resize(i);
        break;
      }
      in.flags = e.flags;
      in.key = e.key;
      in.value = e.value;
    } else {
      BranchElem e;
      if (!ReadBranchElem(page, i, &e)) {
        bucket_->tx()->Poison("branch element past the end of page " + std::to_string(pgid));
        inodes_.resize(i);
        break;
      }
      in.pgid = e.child;
      in.key = e.key;
    }
  }
  key_ = inodes_.empty() ? std::string_view() : inodes_[0].key;
}

// Fills in only flags and count of the header; Tx::Allocate has already stored the page id and
// overflow in the same buffer.
void Node::Write(char* buf) const {
  Store16(buf + 8, is_leaf_ ? kLeafPage : kBranchPage);
  Store16(buf + 10, static_cast<uint16_t>(inodes_.size()));
  if (inodes_.empty()) return;
  char* data = buf + kPageHeaderSize + inodes_.size() * kElementSize;
  for (size_t i = 0; i < inodes_.size(); ++i) {
    const INode& in = inodes_[i];
    char* e = buf + kPageHeaderSize + i * kElementSize;
    // Offsets count from the element itself, not from the page. With two elements the data starts
    // at 16 + 32 = 48, so the first has pos 48 - 16 = 32; if its key and value take 5 bytes, the
    // second has pos 53 - 32 = 21.
    const uint32_t pos = static_cast<uint32_t>(data - e);
    if (is_leaf_) {
      Store32(e, in.flags);
      Store32(e + 4, pos);
      Store32(e + 8, static_cast<uint32_t>(in.key.size()));
      Store32(e + 12, static_cast<uint32_t>(in.value.size()));
    } else {
      Store32(e, pos);
      Store32(e + 4, static_cast<uint32_t>(in.key.size()));
      Store64(e + 8, in.pgid);
    }
    if (!in.key.empty()) std::memcpy(data, in.key.data(), in.key.size());
    data += in.key.size();
    if (!in.value.empty()) std::memcpy(data, in.value.data(), in.value.size());
    data += in.value.size();
  }
}

// With a threshold of 2048 and ten elements of 500 bytes each, four bring the size to 2016 and a
// fifth would make 2516, so the cut falls at index 4. When the range has more than four elements,
// as split ensures, the result is at least begin + 2, which is why split's loop ends.
size_t Node::splitIndex(size_t begin, size_t end, uint64_t threshold) const {
  // The piece starting at begin ends before the first element, from its third on, at which it
  // would pass the threshold, and leaves at least kMinKeysPerPage + 1 elements for the rest.
  uint64_t sz = kPageHeaderSize;
  size_t index = begin;
  for (size_t i = begin; i + kMinKeysPerPage < end; ++i) {
    index = i;
    const INode& in = inodes_[i];
    const uint64_t elsize = kElementSize + in.key.size() + in.value.size();
    if (i - begin >= kMinKeysPerPage && sz + elsize > threshold) break;
    sz += elsize;
  }
  return index;
}

// Four or fewer elements are not divided, however large they are; Spill then gives the node
// several consecutive pages. A range of exactly page_size does not fit, in line with the page
// count in Spill.
bool Node::rangeFits(size_t begin, size_t end, uint32_t page_size) const {
  if (end - begin <= kMinKeysPerPage * 2) return true;
  uint64_t sz = kPageHeaderSize;
  for (size_t i = begin; i < end; ++i) {
    sz += kElementSize + inodes_[i].key.size() + inodes_[i].value.size();
    if (sz >= page_size) return false;
  }
  return true;
}

std::vector<Node*> Node::split(uint32_t page_size) {
  // All cut points first, then each piece copied once: splitting off one piece at a time would
  // copy the remainder again and again.
  std::vector<size_t> starts = {0};
  for (size_t begin = 0; !rangeFits(begin, inodes_.size(), page_size);) {
    begin = splitIndex(begin, inodes_.size(), page_size / 2);
    starts.push_back(begin);
  }
  std::vector<Node*> pieces = {this};
  if (starts.size() == 1) return pieces;
  Tx* tx = bucket_->tx();
  if (parent_ == nullptr) {
    // A new root above the old one; it is written once its children are.
    parent_ = tx->NewNode(bucket_);
    parent_->children_.push_back(this);
  }
  for (size_t i = 1; i < starts.size(); ++i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : inodes_.size();
    // The new piece has an empty key_ and page id 0, which tells Spill that the parent has no
    // entry for it yet and that there is no old page to free.
    Node* next = tx->NewNode(bucket_);
    next->is_leaf_ = is_leaf_;
    next->parent_ = parent_;
    parent_->children_.push_back(next);
    next->inodes_.assign(inodes_.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                         inodes_.begin() + static_cast<std::ptrdiff_t>(end));
    pieces.push_back(next);
  }
  // Cut this node down only now, since the pieces above were copied from its full list.
  inodes_.resize(starts[1]);
  inodes_.shrink_to_fit();
  return pieces;
}

// Children go first because each one puts its new page id and first key into this node, which must
// hold them before it is written. The spilled_ test makes a second visit harmless, as happens to
// siblings that a split has added to the parent's list.
Status Node::Spill() {
  if (spilled_) return Status();
  Tx* tx = bucket_->tx();
  std::sort(children_.begin(), children_.end(), [](const Node* a, const Node* b) {
    const std::string_view ka = a->inodes_.empty() ? std::string_view() : a->inodes_[0].key;
    const std::string_view kb = b->inodes_.empty() ? std::string_view() : b->inodes_[0].key;
    return ka < kb;
  });
  // Splitting a child appends its new siblings to this list; they are visited too.
  for (size_t i = 0; i < children_.size(); ++i) {
    Status s = children_[i]->Spill();
    if (!s.ok()) return s;
  }
  children_.clear();

  const std::vector<Node*> pieces = split(tx->page_size());
  for (Node* n : pieces) {
    if (n->pgid_ > 0) {
      // The old page stays readable for older readers until the freelist releases it.
      n->Free();
      if (tx->poisoned()) return tx->corruption();
    }
    if (n->parent_ != nullptr && n->inodes_.empty()) {
      tx->Poison("empty node below a branch");
      return tx->corruption();
    }
    // A size of 4000 with 4096-byte pages gives 1 page, and 5000 gives 2. An exact 4096 also gives
    // 2, so the image is smaller than its buffer.
    const uint64_t pages = n->Size() / tx->page_size() + 1;
    PageId id = 0;
    Result<char*> buf = tx->Allocate(static_cast<uint32_t>(pages), &id);
    if (!buf.ok()) return buf.status();
    n->pgid_ = id;
    n->Write(buf.value());
    n->spilled_ = true;
    if (n->parent_ != nullptr) {
      // A node that came from a page is found under the key the parent still holds, so its entry
      // is replaced. A split-off piece has no key_ and uses its own first key, which inserts a new
      // entry.
      const std::string_view key = n->key_.empty() ? n->inodes_[0].key : n->key_;
      n->parent_->Put(key, n->inodes_[0].key, {}, n->pgid_, 0);
      n->key_ = n->inodes_[0].key;
    }
  }
  // A root made by the split above has no page yet.
  if (parent_ != nullptr && parent_->pgid_ == 0 && !parent_->spilled_) {
    children_.clear();
    // The new root may itself be too large, in which case its own Spill splits it and adds another
    // level.
    return parent_->Spill();
  }
  return Status();
}

void Node::RemoveChild(const Node* target) {
  auto it = std::find(children_.begin(), children_.end(), target);
  if (it != children_.end()) children_.erase(it);
}

// Sets the page id to 0, so a second call does nothing. Callers that look the node up in
// bucket_->nodes_ by pgid_ must erase that entry before calling this.
void Node::Free() {
  if (pgid_ == 0) return;
  Tx* tx = bucket_->tx();
  const PageView p = tx->PageAt(pgid_);
  if (!tx->poisoned()) {
    Status s = tx->freelist().Free(tx->id(), pgid_, PageOverflowOf(p.data));
    if (!s.ok()) tx->Poison(s.message());
  }
  pgid_ = 0;
}

void Node::Rebalance() {
  if (!unbalanced_ || removed_) return;
  // Cleared before any merging; only another Del on this node brings it back for a further pass.
  unbalanced_ = false;
  Tx* tx = bucket_->tx();
  const uint64_t threshold = tx->page_size() / 4;
  // With 4096-byte pages a node is left alone when it is larger than 1024 bytes and has at least 2
  // elements as a leaf or 3 as a branch.
  if (Size() > threshold && inodes_.size() > MinKeys()) return;

  if (parent_ == nullptr) {
    // A root branch with one child is replaced by that child.
    if (!is_leaf_ && inodes_.size() == 1) {
      Node* child = bucket_->node(inodes_[0].pgid, this);
      if (child == nullptr) return;
      is_leaf_ = child->is_leaf_;
      inodes_ = std::move(child->inodes_);
      children_ = std::move(child->children_);
      // Grandchildren already in memory still point at the child being dropped, so they are
      // attached to this node. Those not in memory need nothing: their page ids came along with
      // the elements.
      for (const INode& in : inodes_) {
        auto it = bucket_->nodes_.find(in.pgid);
        if (!is_leaf_ && it != bucket_->nodes_.end()) it->second->parent_ = this;
      }
      child->parent_ = nullptr;
      bucket_->nodes_.erase(child->pgid_);
      child->Free();
      child->removed_ = true;
    }
    return;
  }

  if (inodes_.empty()) {
    // Del also flags the parent as unbalanced, so the Rebalance call below can act on the entry it
    // lost.
    parent_->Del(key_);
    parent_->RemoveChild(this);
    bucket_->nodes_.erase(pgid_);
    Free();
    removed_ = true;
    parent_->Rebalance();
    return;
  }

  if (parent_->inodes_.size() < 2) {
    tx->Poison("branch with a single child below the root");
    return;
  }
  // Hands over the in-memory children of a branch before its elements are merged, so that Spill
  // reaches them through the surviving node. Children without a node are skipped.
  auto adopt = [this](Node* from, Node* into) {
    for (const INode& in : from->inodes_) {
      if (from->is_leaf_) break;
      auto it = bucket_->nodes_.find(in.pgid);
      if (it == bucket_->nodes_.end()) continue;
      Node* child = it->second;
      if (child->parent_ != nullptr) child->parent_->RemoveChild(child);
      child->parent_ = into;
      into->children_.push_back(child);
    }
  };
  Node* parent = parent_;
  if (parent->ChildIndex(this) == 0) {
    // The first child takes in its next sibling.
    Node* target = NextSibling();
    if (target == nullptr) return;
    adopt(target, this);
    // The sibling's keys are all higher, so appending keeps the order. The result may exceed a
    // page, for example 900 and 3900 bytes give 4784 with one header counted; Spill splits it
    // later.
    inodes_.insert(inodes_.end(), target->inodes_.begin(), target->inodes_.end());
    parent->Del(target->key_);
    parent->RemoveChild(target);
    bucket_->nodes_.erase(target->pgid_);
    target->Free();
    target->removed_ = true;
  } else {
    // Any other child goes into its previous sibling.
    Node* target = PrevSibling();
    if (target == nullptr) return;
    adopt(this, target);
    target->inodes_.insert(target->inodes_.end(), inodes_.begin(), inodes_.end());
    parent->Del(key_);
    parent->RemoveChild(this);
    bucket_->nodes_.erase(pgid_);
    Free();
    removed_ = true;
  }
  // The merge took one entry from the parent, which may now be too small itself, so the check
  // climbs towards the root.
  parent->Rebalance();
}

}  // namespace vantry::db
