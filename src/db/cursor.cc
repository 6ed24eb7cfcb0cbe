/*
 * Walks a bucket's tree in key order with a stack of positions, root first and leaf last. Each
 * level refers to a stored page or to the node that replaced it, as pageNode decides. A seek
 * builds the stack through search and nsearch, next moves it on, and keyValue loads the leaf
 * position into key_, flags_ and value_. Damage found on the way poisons the transaction. Writers
 * seek first and then call node to get an editable leaf.
 */
#include "db/cursor.h"

#include <algorithm>

#include "db/bucket.h"
#include "db/node.h"
#include "db/page.h"
#include "db/tx.h"

namespace vantry::db {
size_t Cursor::ElemRef::count() const {
  return node != nullptr ? node->inodes_.size() : page.count();
}

bool Cursor::ElemRef::is_leaf() const { return node != nullptr ? node->is_leaf_ : page.is_leaf(); }

// An empty branch is refused because it has no child to descend into; the depth limit stops loops
// of pages.
bool Cursor::push(PageId pgid) {
  Tx* tx = bucket_->tx();
  if (stack_.size() >= kMaxTreeDepth) {
    tx->Poison("tree deeper than " + std::to_string(kMaxTreeDepth) + " levels");
    return false;
  }
  ElemRef ref;
  ref.id = pgid;
  bucket_->pageNode(pgid, &ref.page, &ref.node);
  if (ref.node == nullptr && !ref.page.is_leaf() && ref.page.count() == 0) {
    tx->Poison("empty branch page " + std::to_string(pgid));
    return false;
  }
  stack_.push_back(ref);
  return true;
}

bool Cursor::First() {
  stack_.clear();
  if (!push(bucket_->root_)) return false;
  goFirst();
  if (!stack_.empty() && stack_.back().count() == 0) return next();
  return keyValue();
}

// A seek can end one past the last element of a leaf. With leaves {a, c} and {m, p}, seeking "d"
// picks the first leaf and index 2, and next moves on to "m".
bool Cursor::Seek(std::string_view key) {
  seekRaw(key);
  if (!stack_.empty() && stack_.back().index >= stack_.back().count()) return next();
  return keyValue();
}

bool Cursor::Next() { return next(); }

// Unlike Seek, this stays in the leaf where key belongs even when the position is past its last
// element, because Put inserts into that leaf through node.
bool Cursor::seekRaw(std::string_view key) {
  stack_.clear();
  search(key, bucket_->root_);
  if (stack_.empty()) return false;
  return keyValue();
}

void Cursor::search(std::string_view key, PageId pgid) {
  Tx* tx = bucket_->tx();
  if (!push(pgid)) return;
  const size_t top = stack_.size() - 1;
  if (stack_[top].is_leaf()) {
    nsearch(key);
    return;
  }
  size_t index = 0;
  PageId child = 0;
  if (Node* n = stack_[top].node) {
    auto& in = n->inodes_;
    auto it = std::lower_bound(in.begin(), in.end(), key,
                               [](const INode& e, std::string_view k) { return e.key < k; });
    index = static_cast<size_t>(it - in.begin());
    const bool exact = index < in.size() && in[index].key == key;
    // Steps back to the child whose range covers the key. With branch keys a, m, t, the key "p"
    // finds index 2 and takes 1; a key below "a" stays at 0.
    if (!exact && index > 0) --index;
    if (index >= in.size()) {
      tx->Poison("empty branch node");
      return;
    }
    child = in[index].pgid;
  } else {
    const PageView& p = stack_[top].page;
    size_t lo = 0, hi = p.count();
    BranchElem e;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (!ReadBranchElem(p, static_cast<uint32_t>(mid), &e)) {
        tx->Poison("branch element past the end of page " + std::to_string(pgid));
        return;
      }
      if (e.key < key) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    index = lo;
    const bool exact =
        index < p.count() && ReadBranchElem(p, static_cast<uint32_t>(index), &e) && e.key == key;
    if (!exact && index > 0) --index;
    // Read again because e holds whichever element was looked at last, which need not be the
    // chosen one.
    if (!ReadBranchElem(p, static_cast<uint32_t>(index), &e)) {
      tx->Poison("branch element past the end of page " + std::to_string(pgid));
      return;
    }
    child = e.child;
  }
  // Stored for next and node, which follow these indexes later.
  stack_[top].index = index;
  search(key, child);
}

void Cursor::nsearch(std::string_view key) {
  ElemRef& ref = stack_.back();
  if (Node* n = ref.node) {
    auto& in = n->inodes_;
    auto it = std::lower_bound(in.begin(), in.end(), key,
                               [](const INode& e, std::string_view k) { return e.key < k; });
    ref.index = static_cast<size_t>(it - in.begin());
    return;
  }
  const PageView& p = ref.page;
  size_t lo = 0, hi = p.count();
  LeafElem e;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (!ReadLeafElem(p, static_cast<uint32_t>(mid), &e)) {
      bucket_->tx()->Poison("leaf element past the end of page " + std::to_string(ref.id));
      // One past the end, so keyValue finds no element after the damage.
      ref.index = p.count();
      return;
    }
    if (e.key < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  ref.index = lo;
}

// Descends from the current element of the top level to the leftmost leaf below it. ref is fetched
// anew in each round because push may move the stack's storage.
void Cursor::goFirst() {
  for (;;) {
    if (stack_.empty()) return;
    const ElemRef& ref = stack_.back();
    if (ref.is_leaf()) return;
    PageId child = 0;
    if (ref.node != nullptr) {
      if (ref.index >= ref.node->inodes_.size()) return;
      child = ref.node->inodes_[ref.index].pgid;
    } else {
      BranchElem e;
      if (!ReadBranchElem(ref.page, static_cast<uint32_t>(ref.index), &e)) {
        bucket_->tx()->Poison("branch element past the end of page " + std::to_string(ref.id));
        stack_.clear();
        return;
      }
      child = e.child;
    }
    if (!push(child)) {
      stack_.clear();
      return;
    }
  }
}

bool Cursor::next() {
  for (;;) {
    // Move past one element, climbing while a level is used up.
    size_t i = stack_.size();
    while (i > 0) {
      ElemRef& ref = stack_[i - 1];
      // The count is tested first because count() - 1 would wrap around at 0.
      if (ref.count() > 0 && ref.index < ref.count() - 1) {
        ++ref.index;
        break;
      }
      --i;
    }
    if (i == 0) {
      stack_.clear();
      key_ = value_ = {};
      flags_ = 0;
      return false;
    }
    // Drops the used-up levels; goFirst rebuilds them under the next element.
    stack_.resize(i);
    goFirst();
    if (stack_.empty()) return false;
    // An empty leaf (only a root can be one): keep going.
    if (stack_.back().count() == 0) continue;
    return keyValue();
  }
}

bool Cursor::keyValue() {
  key_ = value_ = {};
  flags_ = 0;
  if (stack_.empty()) return false;
  const ElemRef& ref = stack_.back();
  if (!ref.is_leaf() || ref.count() == 0 || ref.index >= ref.count()) return false;
  if (ref.node != nullptr) {
    const INode& in = ref.node->inodes_[ref.index];
    key_ = in.key;
    flags_ = in.flags;
    value_ = in.value;
    return true;
  }
  LeafElem e;
  if (!ReadLeafElem(ref.page, static_cast<uint32_t>(ref.index), &e)) {
    bucket_->tx()->Poison("leaf element past the end of page " + std::to_string(ref.id));
    return false;
  }
  key_ = e.key;
  flags_ = e.flags;
  value_ = e.value;
  return true;
}

// Goes down from the root, turning the path into nodes level by level, unless the leaf is a node
// already. The last level's index is not followed, since it names an element of the leaf and not a
// child: a path of three levels takes two steps.
Node* Cursor::node() {
  if (stack_.empty()) return nullptr;
  if (stack_.back().node != nullptr && stack_.back().is_leaf()) return stack_.back().node;
  Node* n = stack_[0].node;
  if (n == nullptr) n = bucket_->node(stack_[0].id, nullptr);
  for (size_t i = 0; i + 1 < stack_.size() && n != nullptr; ++i) n = n->ChildAt(stack_[i].index);
  return n;
}

}  // namespace vantry::db
