// The set of pages a writing transaction may reuse.
//
// Free pages can be handed out at once. Pages released by a commit stay pending under that
// commit's transaction number until no reading transaction that began before the commit is
// still open, because such a reader may still see them. Both kinds are written to the freelist
// page, so after a restart (no readers) every pending page is free.
//
// Not thread-safe: the database calls it under its writer lock (or during open).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/status.h"
#include "db/page.h"

namespace vantry::db {

class Freelist {
 public:
  // The first run of n consecutive free ids, lowest first, removed from the free set; 0 when
  // there is none.
  PageId Allocate(uint32_t n);

  // Marks pages id .. id+overflow as pending under txid. Fails (changing nothing) when one of
  // them is already free or pending: the tree references a page twice.
  Status Free(uint64_t txid, PageId id, uint32_t overflow);

  // Moves every page pending under a txid <= txid to the free set.
  void Release(uint64_t txid);
  // Forgets the pages made pending by txid (an abandoned transaction).
  void Rollback(uint64_t txid);

  // Replaces the free set with the ids of a freelist page, less the ids pending in memory.
  // Fails on a page that is not a well-formed freelist or names ids outside [2, hwm).
  Status Read(const PageView& page, PageId hwm);
  // Replaces the free set with the given ids (ascending).
  void SetFree(std::vector<PageId> ids);

  // Bytes the freelist page needs: header, the count word when needed, 8 per id.
  uint64_t WriteSize() const;
  // Writes free and pending ids to page (which must have WriteSize() bytes or more); sets the
  // header's flags and count, not its id or overflow.
  void Write(char* page) const;

  size_t free_count() const { return ids_.size(); }
  size_t pending_count() const;
  // Every id free or pending, ascending.
  std::vector<PageId> AllIds() const;
  bool IsFree(PageId id) const { return cache_.count(id) != 0; }

 private:
  std::vector<PageId> ids_;                          // free now, ascending
  std::map<uint64_t, std::vector<PageId>> pending_;  // txid -> pages released by it
  std::unordered_set<PageId> cache_;                 // ids_ and every pending id
};

}  // namespace vantry::db
