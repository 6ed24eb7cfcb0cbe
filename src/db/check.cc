// Tx::Check: the consistency check of a whole file as one transaction sees it.
#include <string>
#include <vector>

#include "db/coding.h"
#include "db/errors.h"
#include "db/page.h"
#include "db/tx.h"

namespace vantry::db {
namespace {

// Caps the report, not the scan: further faults are dropped while the walk goes on.
constexpr size_t kMaxReported = 50;

enum : uint8_t { kUnseen = 0, kUsed = 1, kFree = 2 };

// Walks what the transaction's meta record reaches and gives each page below the high-water mark
// one state. A page claimed twice is an error, so mark both finds clashes and keeps the walks from
// entering a page again. Errors are collected instead of ending the check.
class Checker {
 public:
  Checker(const Tx* tx, uint64_t hwm) : tx_(tx), state_(hwm, kUnseen) {}

  void error(std::string msg) {
    if (errors_.size() < kMaxReported) errors_.push_back(std::move(msg));
  }
  const std::vector<std::string>& errors() const { return errors_; }
  const std::vector<uint8_t>& state() const { return state_; }

  // Marks a run of pages; false when one of them was already marked.
  bool mark(PageId first, uint64_t pages, uint8_t as) {
    // A clash ends the run early and leaves the pages before it marked: for a run from 7 to 9 with
    // 8 taken, 7 is marked and 9 is not looked at.
    for (uint64_t i = 0; i < pages; ++i) {
      const PageId id = first + i;
      if (id >= state_.size()) {
        error("page " + std::to_string(id) + ": beyond the high-water mark");
        return false;
      }
      if (state_[id] != kUnseen) {
        error("page " + std::to_string(id) +
              (state_[id] == kFree && as == kUsed ? ": reachable and free" : ": referenced twice"));
        return false;
      }
      state_[id] = as;
    }
    return true;
  }

  void freelist(PageId id) {
    Result<PageView> r = tx_->pageChecked(id);
    if (!r.ok()) {
      error("freelist: " + r.status().message());
      return;
    }
    const PageView& p = r.value();
    if (!mark(id, p.span / tx_->page_size(), kUsed)) return;
    if (p.flags() != kFreelistPage) {
      error("page " + std::to_string(id) + ": freelist page of the wrong kind");
      return;
    }
    // A count field of 0xFFFF means the real count is in the first 8-byte word, and the ids then
    // start one word later.
    uint64_t count = p.count(), skip = 0;
    if (count == 0xFFFF) {
      count = Load64(p.data + kPageHeaderSize);
      skip = 1;
    }
    // Compared without adding to count: a damaged count word may be near 2^64.
    if (count > (p.span - kPageHeaderSize) / 8 - skip) {
      error("page " + std::to_string(id) + ": freelist count exceeds its page");
      return;
    }
    PageId prev = 0;
    for (uint64_t i = 0; i < count; ++i) {
      const PageId free_id = Load64(p.data + kPageHeaderSize + (skip + i) * 8);
      // Equal ids count as out of order, so 5, 5 is reported here and again by mark.
      if (i > 0 && free_id <= prev) error("freelist: ids not ascending at " + std::to_string(i));
      prev = free_id;
      // Check has already marked pages 0 and 1 as used; skipping them here avoids a second
      // message.
      if (free_id < 2) {
        error("freelist: names meta page " + std::to_string(free_id));
        continue;
      }
      mark(free_id, 1, kFree);
    }
  }

  // Returns the page's first key (empty for an empty page or on error).
  std::string_view walkPage(PageId id, int depth) {
    if (depth > static_cast<int>(kMaxTreeDepth)) {
      error("page " + std::to_string(id) + ": tree deeper than " + std::to_string(kMaxTreeDepth));
      return {};
    }
    Result<PageView> r = tx_->pageChecked(id);
    if (!r.ok()) {
      error(r.status().message());
      return {};
    }
    const PageView& p = r.value();
    // Refusing a marked page also ends loops in damaged trees.
    if (!mark(id, p.span / tx_->page_size(), kUsed)) return {};
    if (!TreePageShapeOK(p)) {
      error("page " + std::to_string(id) + ": not a well-formed branch or leaf");
      return {};
    }
    const std::string label = "page " + std::to_string(id);
    if (p.is_leaf()) return walkLeaf(p, label, depth);
    if (p.count() == 0) error(label + ": empty branch");
    std::string_view first, prev;
    for (uint32_t i = 0; i < p.count(); ++i) {
      BranchElem e;
      if (!ReadBranchElem(p, i, &e)) {
        error(label + ": element " + std::to_string(i) + " past the end of the page");
        return first;
      }
      if (i == 0) first = e.key;
      if (i > 0 && !(prev < e.key)) error(label + ": keys out of order at " + std::to_string(i));
      prev = e.key;
      const std::string_view child_first = walkPage(e.child, depth + 1);
      // A branch key must equal the first key of its child: key "k" over a leaf starting at "m" is
      // reported. A child that cannot be read gives an empty key, so its own error can be followed
      // by this one.
      if (child_first != e.key) {
        error(label + ": key " + std::to_string(i) + " differs from the first key of page " +
              std::to_string(e.child));
      }
    }
    return first;
  }

  std::string_view walkLeaf(const PageView& p, const std::string& label, int depth) {
    std::string_view first, prev;
    for (uint32_t i = 0; i < p.count(); ++i) {
      LeafElem e;
      if (!ReadLeafElem(p, i, &e)) {
        error(label + ": element " + std::to_string(i) + " past the end of the page");
        return first;
      }
      if (i == 0) first = e.key;
      if (e.key.empty()) error(label + ": empty key at " + std::to_string(i));
      if (i > 0 && !(prev < e.key)) error(label + ": keys out of order at " + std::to_string(i));
      prev = e.key;
      // Nested buckets add to the same depth, so one limit bounds the recursion across the whole
      // nesting.
      if (e.flags & kBucketLeafFlag)
        walkBucket(e.value, label + " bucket " + std::to_string(i), depth + 1);
    }
    return first;
  }

  // No page is marked for an inline bucket itself: its bytes belong to the leaf that holds the
  // value, which is already marked.
  void walkBucket(std::string_view value, const std::string& label, int depth) {
    if (value.size() < kBucketHeaderSize) {
      error(label + ": bucket header too short");
      return;
    }
    const PageId root = Load64(value.data());
    if (root != 0) {
      walkPage(root, depth);
      return;
    }
    const PageView inline_page{value.data() + kBucketHeaderSize, value.size() - kBucketHeaderSize};
    if (!TreePageShapeOK(inline_page) || !inline_page.is_leaf()) {
      error(label + ": malformed inline bucket");
      return;
    }
    walkLeaf(inline_page, label + " (inline)", depth);
  }

 private:
  const Tx* tx_;
  std::vector<uint8_t> state_;
  std::vector<std::string> errors_;
};

Status report(const std::vector<std::string>& errors) {
  if (errors.empty()) return Status();
  std::string msg = "database corrupted: ";
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) msg += "; ";
    msg += errors[i];
  }
  return Status(ErrCorrupted, std::move(msg));
}

}  // namespace

// The freelist is marked before the tree, so that a tree page it also lists is reported as
// "reachable and free".
Status Tx::Check() {
  Checker c(this, meta_.hwm);
  c.mark(0, 2, kUsed);
  if (meta_.freelist != kNoFreelist) c.freelist(meta_.freelist);
  c.walkPage(meta_.root, 0);
  // Without a stored freelist, unreached pages cannot be told from free ones, so leaks are looked
  // for only when there is one.
  if (meta_.freelist != kNoFreelist) {
    for (PageId id = 2; id < meta_.hwm; ++id) {
      if (c.state()[id] == kUnseen) c.error("page " + std::to_string(id) + ": unreachable unfreed");
    }
  }
  return report(c.errors());
}

// Sets used for the meta pages and the pages the tree reaches, without reading the freelist. With
// a high-water mark of 6, root 3 and one leaf 4, pages 0, 1, 3 and 4 come out true, 2 and 5 false.
// On an error used is left as it was, so a damaged tree gives no partial map.
Status Tx::markReachable(std::vector<bool>* used) {
  Checker c(this, meta_.hwm);
  c.mark(0, 2, kUsed);
  c.walkPage(meta_.root, 0);
  if (Status s = report(c.errors()); !s.ok()) return s;
  used->assign(meta_.hwm, false);
  for (PageId id = 0; id < meta_.hwm; ++id) (*used)[id] = c.state()[id] != kUnseen;
  return Status();
}

}  // namespace vantry::db
