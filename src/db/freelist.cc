/*
 * Keeps page ids in two groups, free and pending by transaction, and converts them to and from the
 * freelist page. Free puts ids in pending, Release moves them to the free list, and Allocate takes
 * them out. The code relies on ids_ being ascending and on cache_ holding exactly the ids of both
 * groups, so a change to one must be matched in the other.
 */
#include "db/freelist.h"

#include <algorithm>
#include <cstring>

#include "db/coding.h"
#include "db/errors.h"

namespace vantry::db {

PageId Freelist::Allocate(uint32_t n) {
  if (n == 0 || ids_.empty()) return 0;
  size_t run_start = 0;
  for (size_t i = 0; i < ids_.size(); ++i) {
    // A gap starts a new run. With ids 3, 5, 6, 9 and n = 2, run_start moves to index 1 at id 5,
    // id 6 completes the run, and 5 is returned, leaving 3 and 9. Page 0 is a meta page, so 0 can
    // mean that nothing was found.
    if (i > 0 && ids_[i] != ids_[i - 1] + 1) run_start = i;
    if (i - run_start + 1 == n) {
      const PageId first = ids_[run_start];
      for (size_t j = run_start; j <= i; ++j) cache_.erase(ids_[j]);
      ids_.erase(ids_.begin() + static_cast<std::ptrdiff_t>(run_start),
                 ids_.begin() + static_cast<std::ptrdiff_t>(i + 1));
      return first;
    }
  }
  return 0;
}

Status Freelist::Free(uint64_t txid, PageId id, uint32_t overflow) {
  if (id <= 1) return Corrupted("attempt to free meta page " + std::to_string(id));
  // The whole range is checked before anything is stored, so a failure changes nothing. Page 10
  // with overflow 2 covers 10, 11 and 12. The 64-bit counter lets the loop end even at the largest
  // overflow.
  for (uint64_t i = 0; i <= overflow; ++i) {
    if (cache_.count(id + i)) return Corrupted("page " + std::to_string(id + i) + " freed twice");
  }
  std::vector<PageId>& list = pending_[txid];
  for (uint64_t i = 0; i <= overflow; ++i) {
    list.push_back(id + i);
    cache_.insert(id + i);
  }
  return Status();
}

void Freelist::Release(uint64_t txid) {
  std::vector<PageId> released;
  // The map is ordered by txid, so the loop can stop at the first larger one. cache_ is left alone
  // because the ids only change group.
  for (auto it = pending_.begin(); it != pending_.end() && it->first <= txid;) {
    released.insert(released.end(), it->second.begin(), it->second.end());
    it = pending_.erase(it);
  }
  if (released.empty()) return;
  std::sort(released.begin(), released.end());
  std::vector<PageId> merged;
  merged.reserve(ids_.size() + released.size());
  // Merging two sorted lists keeps ids_ ascending, without which Allocate would miss runs.
  std::merge(ids_.begin(), ids_.end(), released.begin(), released.end(),
             std::back_inserter(merged));
  ids_ = std::move(merged);
}

// Undoes Free but not Allocate: ids already handed out return to the free set only when
// DB::loadFreelist reads the list again.
void Freelist::Rollback(uint64_t txid) {
  auto it = pending_.find(txid);
  if (it == pending_.end()) return;
  for (PageId id : it->second) cache_.erase(id);
  pending_.erase(it);
}

Status Freelist::Read(const PageView& page, PageId hwm) {
  if (page.span < kPageHeaderSize || page.flags() != kFreelistPage) {
    return Corrupted("freelist page has the wrong kind");
  }
  uint64_t count = page.count();
  uint64_t skip = 0;
  // 0xFFFF in the 16-bit count field is a marker: the real count is in the first 8 bytes after the
  // header, and the ids follow it.
  if (count == 0xFFFF) {
    if (page.span < kPageHeaderSize + 8) return Corrupted("freelist page too short");
    count = Load64(page.data + kPageHeaderSize);
    skip = 1;
  }
  // Compared without adding to count: a damaged count word may be near 2^64.
  if (count > (page.span - kPageHeaderSize) / 8 - skip) {
    return Corrupted("freelist count exceeds its page");
  }
  std::vector<PageId> ids;
  ids.reserve(static_cast<size_t>(count));
  const char* p = page.data + kPageHeaderSize + skip * 8;
  for (uint64_t i = 0; i < count; ++i) {
    const PageId id = Load64(p + i * 8);
    if (id < 2 || id >= hwm) return Corrupted("freelist names page " + std::to_string(id));
    ids.push_back(id);
  }
  // Sorting brings duplicates side by side for adjacent_find and gives SetFree its ascending
  // order.
  std::sort(ids.begin(), ids.end());
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) {
    return Corrupted("freelist names a page twice");
  }
  // Pages still pending in memory stay pending: an open reader may need them.
  std::unordered_set<PageId> pending;
  for (const auto& [txid, list] : pending_) pending.insert(list.begin(), list.end());
  std::vector<PageId> free_ids;
  free_ids.reserve(ids.size());
  for (PageId id : ids) {
    if (!pending.count(id)) free_ids.push_back(id);
  }
  SetFree(std::move(free_ids));
  return Status();
}

void Freelist::SetFree(std::vector<PageId> ids) {
  ids_ = std::move(ids);
  cache_.clear();
  for (PageId id : ids_) cache_.insert(id);
  // Pending ids have to go back into the cache, or Free would no longer notice a second release of
  // them.
  for (const auto& [txid, list] : pending_) cache_.insert(list.begin(), list.end());
}

size_t Freelist::pending_count() const {
  size_t n = 0;
  for (const auto& [txid, list] : pending_) n += list.size();
  return n;
}

std::vector<PageId> Freelist::AllIds() const {
  std::vector<PageId> all = ids_;
  for (const auto& [txid, list] : pending_) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end());
  return all;
}

uint64_t Freelist::WriteSize() const {
  uint64_t n = ids_.size() + pending_count();
  // One more slot for the count word: 65,534 ids take 65,534 slots, 65,535 ids take 65,536. The
  // threshold must match those in Write and Read.
  if (n >= 0xFFFF) ++n;
  return kPageHeaderSize + 8 * n;
}

void Freelist::Write(char* page) const {
  const std::vector<PageId> all = AllIds();
  Store16(page + 8, kFreelistPage);
  char* p = page + kPageHeaderSize;
  if (all.size() < 0xFFFF) {
    Store16(page + 10, static_cast<uint16_t>(all.size()));
  } else {
    Store16(page + 10, 0xFFFF);
    Store64(p, all.size());
    p += 8;
  }
  for (PageId id : all) {
    Store64(p, id);
    p += 8;
  }
}

}  // namespace vantry::db
