/*
 * Gives a transaction its view of the pages and carries out commit and rollback. A page is looked
 * up first among a writer's own buffers in dirty_, then in the mapped file with its bounds
 * checked; the first damage found is kept in corruption_ and makes Commit fail. Commit rebalances
 * and spills the tree, replaces the freelist page, writes and syncs the data pages, and only then
 * writes the meta page that refers to them. Every ending goes through close(), which hands back
 * page buffers and tells the DB that the reader or writer is done.
 */
#include "db/tx.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "db/coding.h"
#include "db/db.h"
#include "db/errors.h"
#include "db/freelist.h"

namespace vantry::db {
namespace {

// This is 1 GiB: with 4096-byte pages, Allocate accepts a run of 262144 pages and refuses one
// more.
constexpr uint64_t kMaxPagesBytes = uint64_t{1} << 30;

bool inRange(std::string_view s, const char* begin, const char* end) {
  return !s.empty() && s.data() >= begin && s.data() < end;
}

}  // namespace

Tx::Tx(DB* db, bool writable)
    : db_(db), writable_(writable), page_size_(db->page_size_), root_(this) {}

Tx::~Tx() {
  if (open_) (void)Rollback();
}

Freelist& Tx::freelist() { return db_->freelist_; }

// Keeps the first message only, since later damage may just follow from it.
void Tx::Poison(const std::string& detail) {
  if (corruption_.ok()) corruption_ = Corrupted(detail);
}

// The vector owns nodes through pointers, so a Node* stays valid when the vector grows. It lasts
// until close() clears the list.
Node* Tx::NewNode(Bucket* bucket) {
  nodes_.push_back(std::make_unique<Node>(bucket));
  return nodes_.back().get();
}

// On failure the returned page has an overflow of 0, so callers that use the overflow must test
// poisoned() first, as Node::Free does.
PageView Tx::PageAt(PageId id) {
  Result<PageView> p = pageChecked(id);
  if (!p.ok()) {
    Poison(p.status().message());
    return EmptyLeafPage();
  }
  return p.value();
}

Result<PageView> Tx::pageChecked(PageId id) const {
  if (writable_) {
    if (auto it = dirty_.find(id); it != dirty_.end()) {
      return PageView{it->second.buf.get(), uint64_t{it->second.pages} * page_size_};
    }
  }
  if (id >= meta_.hwm) {
    return Status(ErrCorrupted, "page " + std::to_string(id) + " beyond the high-water mark " +
                                    std::to_string(meta_.hwm));
  }
  const uint64_t off = id * page_size_;
  // The first page must lie within limit_ before its header can be read below.
  if (off + page_size_ > limit_) {
    return Status(ErrCorrupted, "page " + std::to_string(id) + " beyond the end of the file");
  }
  const char* p = data_ + off;
  if (PageIdOf(p) != id) {
    return Status(ErrCorrupted,
                  "page " + std::to_string(id) + " holds the id " + std::to_string(PageIdOf(p)));
  }
  const uint64_t pages = uint64_t{PageOverflowOf(p)} + 1;
  // The overflow comes from the page itself, so the whole run is checked too: page 7 with overflow
  // 2 covers 7 to 9 and needs a high-water mark of at least 10.
  if (id + pages > meta_.hwm || off + pages * page_size_ > limit_) {
    return Status(ErrCorrupted, "page " + std::to_string(id) + " overflows the file");
  }
  return PageView{p, pages * page_size_};
}

PageView Tx::TreePage(PageId id) {
  PageView p = PageAt(id);
  // A match means PageAt has already poisoned the transaction, so there is nothing more to report.
  if (p.data == EmptyLeafPage().data) return p;
  if (!TreePageShapeOK(p)) {
    Poison("page " + std::to_string(id) + " is not a well-formed branch or leaf");
    return EmptyLeafPage();
  }
  return p;
}

Result<char*> Tx::Allocate(uint32_t n, PageId* id) {
  // Nothing larger than the largest map can be written (and a buffer that size may not exist).
  if (uint64_t{n} * page_size_ > kMaxPagesBytes) {
    return Status(ErrMmapTooLarge, "mmap allocate error: mmap too large");
  }
  PageId pgid = db_->freelist_.Allocate(n);
  if (pgid == 0) {
    // Take pages at the end; map the file anew first when they (and one more) reach the map.
    pgid = meta_.hwm;
    // With a mark of 100, n = 3 and 4096-byte pages, this is 104 * 4096 = 425984 bytes.
    const uint64_t min_size = (pgid + n + 1) * page_size_;
    if (min_size >= db_->map_size_) {
      Status s = db_->remap(min_size, this);
      if (!s.ok()) {
        return Status(s.code(), "mmap allocate error: " + s.message());
      }
    }
    // Raised only after the remap has succeeded, so a failed one leaves the mark as it was.
    meta_.hwm += n;
  }
  std::unique_ptr<char[]> buf;
  if (n == 1) {
    buf.reset(db_->takePage());
  } else {
    buf = std::make_unique<char[]>(size_t{n} * page_size_);  // zeroed
  }
  Store64(buf.get(), pgid);
  Store32(buf.get() + 12, n - 1);
  // Taken before the buffer moves into dirty_; the move changes the owner, not the address.
  char* raw = buf.get();
  dirty_[pgid] = Dirty{std::move(buf), n};
  *id = pgid;
  return raw;
}

// Views outside the range, such as those already in the arena, are left alone. This has to run
// while the old map is still readable, because the bytes are copied from it.
void Tx::Dereference(const char* begin, const char* end) {
  for (auto& n : nodes_) {
    if (inRange(n->key_, begin, end)) n->key_ = arena_.Copy(n->key_);
    for (INode& in : n->inodes_) {
      if (inRange(in.key, begin, end)) in.key = arena_.Copy(in.key);
      if (inRange(in.value, begin, end)) in.value = arena_.Copy(in.value);
    }
  }
}

Status Tx::Commit() {
  if (!open_) return Status(ErrTxClosed);
  if (!writable_) return Status(ErrTxNotWritable);
  if (poisoned()) {
    Status s = corruption_;
    (void)rollbackWrite();
    return s;
  }
  auto fail = [this](Status s) {
    (void)rollbackWrite();
    return s;
  };

  root_.rebalance();
  // Rebalancing has no status to return, so damage it met shows up only as poison.
  if (poisoned()) return fail(corruption_);
  if (Status s = root_.spill(); !s.ok()) return fail(s);
  if (poisoned()) return fail(corruption_);
  meta_.root = root_.root_;

  // The old freelist page is released like any page this commit replaces.
  if (meta_.freelist != kNoFreelist) {
    const PageView old = PageAt(meta_.freelist);
    if (poisoned()) return fail(corruption_);
    if (Status s = freelist().Free(meta_.txid, meta_.freelist, PageOverflowOf(old.data)); !s.ok()) {
      return fail(s);
    }
  }
  PageId freelist_id = 0;
  // Sized after the spill and after the old freelist page was released, so that the pages freed by
  // both are counted.
  Result<char*> fl =
      Allocate(static_cast<uint32_t>(freelist().WriteSize() / page_size_ + 1), &freelist_id);
  if (!fl.ok()) return fail(fl.status());
  freelist().Write(fl.value());
  meta_.freelist = freelist_id;

  if (meta_.hwm > begin_hwm_) {
    if (Status s = db_->grow((meta_.hwm + 1) * page_size_, this); !s.ok()) return fail(s);
  }

  // Data pages reach the disk before the meta that points at them, so after a crash the old
  // meta still describes an intact tree.
  if (Status s = writePages(); !s.ok()) return fail(s);

  // The check runs before the meta page is written, so a tree that fails it does not become the
  // current one.
  if (db_->options_.strict) {
    if (Status s = Check(); !s.ok()) return fail(s);
  }

  std::unique_ptr<char[]> page(db_->takePage());
  WriteMetaPage(meta_, page.get(), page_size_);
  // The parity of the id picks the meta page: 8 goes to page 0 and 9 to page 1, so the meta of
  // commit 8 stays in place while 9 is being written.
  const off_t off = static_cast<off_t>((meta_.txid % 2) * page_size_);
  if (::pwrite(db_->fd_, page.get(), page_size_, off) != static_cast<ssize_t>(page_size_)) {
    // Saved before returnPage, which could change errno. A short write need not set errno, hence
    // the EIO.
    const int err = errno != 0 ? errno : EIO;
    db_->returnPage(std::move(page));
    return fail(Status::FromErrno(err, "write", db_->path_));
  }
  db_->returnPage(std::move(page));
  if (::fdatasync(db_->fd_) != 0) {
    return fail(Status(std::error_code(errno, std::generic_category()),
                       std::string("file sync error: ") + std::strerror(errno)));
  }
  {
    MutexLock lock(&db_->meta_mu_);
    db_->meta_ = meta_;
    // Encode put the fresh checksum only into the page, so the copy in memory needs its own.
    db_->meta_.checksum = meta_.Sum();
  }
  close();
  return Status();
}

Status Tx::writePages() {
  // dirty_ is ordered by page id: pages go out in file order, each run in one write.
  for (auto& [id, d] : dirty_) {
    const size_t size = size_t{d.pages} * page_size_;
    const char* p = d.buf.get();
    off_t off = static_cast<off_t>(id * page_size_);
    size_t left = size;
    // A short write goes on from where it stopped: after 4096 of 8192 bytes, the next call writes
    // the other 4096 at the advanced offset.
    while (left > 0) {
      const ssize_t n = ::pwrite(db_->fd_, p, left, off);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Status::FromErrno(errno, "write", db_->path_);
      }
      p += n;
      off += n;
      left -= static_cast<size_t>(n);
    }
  }
  if (::fdatasync(db_->fd_) != 0) {
    return Status(std::error_code(errno, std::generic_category()),
                  std::string("file sync error: ") + std::strerror(errno));
  }
  return Status();
}

Status Tx::Rollback() {
  if (!open_) return Status(ErrTxClosed);
  if (writable_) return rollbackWrite();
  close();
  return Status();
}

// The transaction is closed even if reloading the freelist fails. Commit ignores this status and
// reports the error that led here.
Status Tx::rollbackWrite() {
  Freelist& fl = freelist();
  fl.Rollback(meta_.txid);
  Status s = db_->loadFreelist();
  close();
  return s;
}

void Tx::close() {
  if (!open_) return;
  open_ = false;
  if (writable_) {
    for (auto& [id, d] : dirty_) {
      // Only single-page buffers go back to the DB, matching takePage in Allocate; larger ones are
      // freed when dirty_ is cleared.
      if (d.pages == 1) db_->returnPage(std::move(d.buf));
    }
    dirty_.clear();
    nodes_.clear();
    db_->endWrite();
  } else {
    db_->endRead(meta_.txid);
  }
}

}  // namespace vantry::db
