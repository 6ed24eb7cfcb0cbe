/*
 * Opens, maps and locks the file, hands out transactions over the map, and enlarges or closes
 * both. openFile settles the page size, picks a meta page and loads the free pages; after that
 * Begin copies the current meta, map address and size limit into the Tx it returns. View and
 * Update wrap Begin with a rollback or commit. Locks nest in one order, writer_mu_, remap_gate_,
 * mmap_mu_, meta_mu_, and taking them in another order can deadlock.
 */
#include "db/db.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "db/coding.h"
#include "db/errors.h"

namespace vantry::db {
namespace {

constexpr uint64_t kMinMapSize = uint64_t{1} << 15;  // 32 KiB
constexpr uint64_t kMaxMapSize = uint64_t{1} << 30;  // 1 GiB
constexpr uint64_t kGrowStep = uint64_t{16} << 20;   // 16 MiB
constexpr auto kLockRetry = std::chrono::milliseconds(50);
constexpr size_t kProbeSize = 4096;

Status errnoStatus(const char* prefix, int err) {
  return Status(std::error_code(err, std::generic_category()),
                std::string(prefix) + std::strerror(err));
}

// The smallest power of two from 32 KiB to 1 GiB not below size.
Result<uint64_t> mapSizeFor(uint64_t size) {
  // Doubling from 32 KiB means 40,000 bytes give a map of 65,536. Anything over 1 GiB leaves the
  // loop without a match.
  for (uint64_t s = kMinMapSize; s <= kMaxMapSize; s <<= 1) {
    if (size <= s) return s;
  }
  return Status(ErrMmapTooLarge);
}

// A power of two has a single bit set, so ps & (ps - 1) is 0: 4096 & 4095 is 0, while 5000 & 4999
// is not.
bool pageSizeSane(uint32_t ps) { return ps >= 1024 && ps <= (1u << 16) && (ps & (ps - 1)) == 0; }

Status syncData(int fd) {
  if (::fdatasync(fd) != 0) return errnoStatus("file sync error: ", errno);
  return Status();
}

}  // namespace

Result<std::unique_ptr<DB>> DB::Open(const std::string& path, mode_t mode, const Options& options) {
  std::unique_ptr<DB> db(new DB());
  Status s = db->openFile(path, mode, options);
  if (!s.ok()) return s;
  return db;
}

// Also cleans up after an openFile that failed part-way, because Close undoes whatever had been
// set by then.
DB::~DB() { (void)Close(); }

Status DB::openFile(const std::string& path, mode_t mode, const Options& options) {
  path_ = path;
  options_ = options;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
  if (fd_ < 0) return Status::FromErrno(errno, "open", path);

  // Another process holding the lock is retried every 50 ms until the time-out is nearly used.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) return Status::FromErrno(errno, "flock", path);
    // With a time-out of 1000 ms the wait ends once more than 950 ms have passed, as another 50 ms
    // sleep would overrun it. A time-out under 50 ms makes the right side negative, so the first
    // failed attempt is also the last.
    if (options.timeout.count() > 0 &&
        std::chrono::steady_clock::now() - start > options.timeout - kLockRetry) {
      return Status(ErrTimeout);
    }
    std::this_thread::sleep_for(kLockRetry);
  }

  struct stat st;
  if (::fstat(fd_, &st) != 0) return Status::FromErrno(errno, "stat", path);
  if (st.st_size == 0) {
    if (Status s = initFile(); !s.ok()) return s;
  } else {
    // The page size is needed to find the second meta but is itself stored in the first, so the
    // start of the file is read before anything is mapped. pread may return less than asked, hence
    // the loop.
    char probe[kProbeSize];
    size_t got = 0;
    while (got < kProbeSize) {
      const ssize_t n = ::pread(fd_, probe + got, kProbeSize - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got < kProbeSize) return Status(ErrInvalid);
    const Meta m = Meta::Decode(probe + kPageHeaderSize);
    page_size_ = static_cast<uint32_t>(::sysconf(_SC_PAGESIZE));
    // When the first meta is damaged the system's page size stays in force, and the second meta is
    // looked for at that offset.
    if (m.Validate().ok() && pageSizeSane(m.page_size)) page_size_ = m.page_size;
  }

  if (::fstat(fd_, &st) != 0) return Status::FromErrno(errno, "stat", path);
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);
  // Both metas are read through the map below, and touching a mapped page wholly past the end of
  // the file raises SIGBUS.
  if (file_size < uint64_t{2} * page_size_) return Status(ErrFileSizeTooSmall);
  Result<uint64_t> map_size = mapSizeFor(file_size);
  if (!map_size.ok()) return map_size.status();
  void* p = ::mmap(nullptr, static_cast<size_t>(map_size.value()), PROT_READ, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) return Status::FromErrno(errno, "mmap", path);
  data_ = static_cast<char*>(p);
  map_size_ = map_size.value();

  // Both metas are checked; the newer valid one is the current state.
  Meta metas[2];
  Status errs[2];
  for (int i = 0; i < 2; ++i) {
    metas[i] = Meta::Decode(data_ + uint64_t(i) * page_size_ + kPageHeaderSize);
    errs[i] = metas[i].Validate();
    const Meta& m = metas[i];
    // A meta can pass its own checks and still not fit this file. Pages 0 and 1 are the metas, so
    // root and freelist must lie in [2, hwm). With 4096-byte pages, a file of 16,384 bytes allows
    // an hwm of 4 at most.
    if (errs[i].ok() && (m.page_size != page_size_ || m.hwm < 4 || m.hwm * page_size_ > file_size ||
                         m.root < 2 || m.root >= m.hwm ||
                         (m.freelist != kNoFreelist && (m.freelist < 2 || m.freelist >= m.hwm)))) {
      errs[i] = Status(ErrInvalid);
    }
  }
  if (!errs[0].ok() && !errs[1].ok()) return errs[0];
  // The higher txid is tried first, valid or not, and the next line falls back to the other. With
  // txids 8 and 9 where 9 is damaged, cur goes from 1 to 0. One of the two is known to be valid
  // here.
  int cur = metas[1].txid > metas[0].txid ? 1 : 0;
  if (!errs[cur].ok()) cur = 1 - cur;
  {
    MutexLock lock(&meta_mu_);
    meta_ = metas[cur];
    file_size_ = file_size;
    // Must be set before the Update below, since Begin refuses a database that is not open.
    open_ = true;
  }

  if (Status s = loadFreelist(); !s.ok()) {
    (void)Close();
    return s;
  }
  bool has_freelist;
  {
    MutexLock lock(&meta_mu_);
    has_freelist = meta_.freelist != kNoFreelist;
  }
  if (!has_freelist) {
    // Write a freelist now so later opens need not walk the tree for it.
    Status s = Update([](Tx&) { return Status(); });
    if (!s.ok()) {
      (void)Close();
      return s;
    }
  }
  return Status();
}

// Lays out an empty database in four pages: two metas, an empty freelist at 2 and an empty leaf as
// root at 3. The metas get txids 0 and 1, so page 1 is current, and the first commit, txid 2, goes
// to page 0 and leaves page 1 intact.
Status DB::initFile() {
  page_size_ = static_cast<uint32_t>(::sysconf(_SC_PAGESIZE));
  const size_t ps = page_size_;
  std::vector<char> buf(4 * ps, 0);
  for (uint64_t i = 0; i < 2; ++i) {
    Meta m;
    m.page_size = page_size_;
    m.root = 3;
    m.freelist = 2;
    m.hwm = 4;
    m.txid = i;
    WriteMetaPage(m, buf.data() + i * ps, page_size_);
    Store64(buf.data() + i * ps, i);
  }
  Store64(buf.data() + 2 * ps, 2);
  Store16(buf.data() + 2 * ps + 8, kFreelistPage);
  Store64(buf.data() + 3 * ps, 3);
  Store16(buf.data() + 3 * ps + 8, kLeafPage);
  // A short write counts as failure too. It need not set errno, so EIO stands in for 0.
  if (::pwrite(fd_, buf.data(), buf.size(), 0) != static_cast<ssize_t>(buf.size())) {
    return Status::FromErrno(errno != 0 ? errno : EIO, "write", path_);
  }
  return syncData(fd_);
}

Status DB::loadFreelist() {
  // Called at open and by a writer that rolls back; either way no other writer runs.
  Meta m;
  uint64_t file_size;
  {
    MutexLock lock(&meta_mu_);
    m = meta_;
    file_size = file_size_;
  }
  Tx tx(this, false);
  tx.open_ = false;  // a private view for reading pages; never registered as a reader
  tx.meta_ = m;
  tx.data_ = data_;
  tx.limit_ = std::min(file_size, map_size_);
  if (m.freelist == kNoFreelist) {
    // No stored list: every page below the mark that the tree does not reach is free.
    std::vector<bool> used;
    Status s = tx.markReachable(&used);
    if (!s.ok()) return s;
    std::vector<PageId> ids;
    // Counting upwards gives SetFree the ascending order it needs. markReachable has to leave used
    // with at least hwm entries, as used[id] is not bounds-checked.
    for (PageId id = 2; id < m.hwm; ++id) {
      if (!used[id]) ids.push_back(id);
    }
    freelist_.SetFree(std::move(ids));
    return Status();
  }
  const PageView page = tx.PageAt(m.freelist);
  if (tx.poisoned()) return tx.corruption();
  return freelist_.Read(page, m.hwm);
}

Result<std::unique_ptr<Tx>> DB::Begin(bool writable) {
  if (writable) {
    // Stays locked after a successful return; endWrite unlocks it when the transaction ends.
    writer_mu_.Lock();
    std::unique_ptr<Tx> tx(new Tx(this, true));
    MutexLock lock(&meta_mu_);
    if (!open_) {
      writer_mu_.Unlock();
      // The lock has already been given back, so the Tx must not count as open when it is
      // destroyed.
      tx->open_ = false;
      return Status(ErrDatabaseNotOpen);
    }
    tx->meta_ = meta_;
    // The number this commit will carry. Its parity selects the meta page, so the current meta is
    // not the one overwritten.
    tx->meta_.txid += 1;
    tx->begin_hwm_ = meta_.hwm;
    tx->data_ = data_;
    // Bytes are readable only where file and map overlap: a 40 KiB file in a 64 KiB map gives a
    // limit of 40 KiB.
    tx->limit_ = std::min(file_size_, map_size_);
    tx->root_.root_ = meta_.root;
    // Pages released by commits that no open reader predates can be reused now.
    const uint64_t oldest = readers_.empty() ? ~uint64_t{0} : *readers_.begin();
    freelist_.Release(oldest);
    return tx;
  }
  {
    // The gate is held just long enough to get the shared lock, which then stays held until
    // endRead. It comes before the reads of open_ and data_, so neither Close nor remap can take
    // the map away afterwards.
    MutexLock gate(&remap_gate_);
    mmap_mu_.LockShared();
  }
  std::unique_ptr<Tx> tx(new Tx(this, false));
  MutexLock lock(&meta_mu_);
  if (!open_) {
    mmap_mu_.UnlockShared();
    tx->open_ = false;
    return Status(ErrDatabaseNotOpen);
  }
  tx->meta_ = meta_;
  tx->data_ = data_;
  tx->limit_ = std::min(file_size_, map_size_);
  tx->root_.root_ = meta_.root;
  // Done under the same hold of meta_mu_ as the copy of meta_, otherwise a writer could release
  // this state's pages before it sees the reader.
  readers_.insert(meta_.txid);
  return tx;
}

void DB::endRead(uint64_t txid) {
  {
    MutexLock lock(&meta_mu_);
    auto it = readers_.find(txid);
    // Erases one entry by iterator. Erasing by value would drop every reader with the same txid
    // and let pages still in use be handed out.
    if (it != readers_.end()) readers_.erase(it);
  }
  mmap_mu_.UnlockShared();
}

void DB::endWrite() { writer_mu_.Unlock(); }

Status DB::View(const std::function<Status(Tx&)>& fn) {
  Result<std::unique_ptr<Tx>> tx = Begin(false);
  if (!tx.ok()) return tx.status();
  Status s = fn(*tx.value());
  // Fetched before the rollback and preferred to fn's own result, which may rest on damaged pages.
  Status damage = tx.value()->corruption();
  (void)tx.value()->Rollback();
  return damage.ok() ? s : damage;
}

// fn must not begin another transaction on the same thread: a second writer would wait for
// writer_mu_, which this one holds until it ends.
Status DB::Update(const std::function<Status(Tx&)>& fn) {
  Result<std::unique_ptr<Tx>> tx = Begin(true);
  if (!tx.ok()) return tx.status();
  Status s = fn(*tx.value());
  if (!tx.value()->corruption().ok()) s = tx.value()->corruption();
  if (!s.ok()) {
    (void)tx.value()->Rollback();
    return s;
  }
  return tx.value()->Commit();
}

Status DB::remap(uint64_t min_size, Tx* writer) {
  uint64_t file_size;
  {
    MutexLock lock(&meta_mu_);
    file_size = file_size_;
  }
  Result<uint64_t> size = mapSizeFor(std::max(file_size, min_size));
  if (!size.ok()) return size.status();
  // Waits until no reader uses the old map; new readers wait at the gate meanwhile.
  MutexLock gate(&remap_gate_);
  WriterLock lock(&mmap_mu_);
  // The new map is made while the old one still exists, so a failure here leaves the database as
  // it was.
  void* p = ::mmap(nullptr, static_cast<size_t>(size.value()), PROT_READ, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED)
    return Status(std::error_code(errno, std::generic_category()), std::strerror(errno));
  // The writer's nodes may still point into the old map.
  writer->Dereference(data_, data_ + map_size_);
  ::munmap(data_, static_cast<size_t>(map_size_));
  data_ = static_cast<char*>(p);
  map_size_ = size.value();
  writer->data_ = data_;
  writer->limit_ = std::min(file_size, map_size_);
  return Status();
}

// Extends the file to hold at least size bytes, within the largest map. With a 1 MiB map, a
// request for 300 KiB makes the file 1 MiB; with a 32 MiB map, a request for 20 MiB makes it 36
// MiB, and the writer's limit stays at 32 MiB until a remap.
Status DB::grow(uint64_t size, Tx* writer) {
  uint64_t file_size;
  {
    MutexLock lock(&meta_mu_);
    file_size = file_size_;
  }
  if (size <= file_size) return Status();
  // Up to 16 MiB the file follows the map; beyond it grows 16 MiB at a time.
  if (map_size_ < kGrowStep) {
    size = std::max(size, map_size_);
  } else {
    size += kGrowStep;
  }
  // A file past the largest map could not be opened again; what the map holds always fits.
  size = std::min(size, kMaxMapSize);
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    return errnoStatus("file resize error: ", errno);
  }
  if (::fsync(fd_) != 0) return errnoStatus("file sync error: ", errno);
  MutexLock lock(&meta_mu_);
  // Recorded only after the resize and sync have succeeded, so a failure keeps the old size and a
  // later call tries again.
  file_size_ = size;
  writer->limit_ = std::min(file_size_, map_size_);
  return Status();
}

// Hands out a zeroed block that the caller owns. A reused block is cleared as well, so that old
// contents don't end up in the file.
char* DB::takePage() {
  if (page_pool_.empty()) return new char[page_size_]();
  char* p = page_pool_.back().release();
  page_pool_.pop_back();
  std::memset(p, 0, page_size_);
  return p;
}

void DB::returnPage(std::unique_ptr<char[]> page) {
  // Keeps up to 64 blocks, 256 KiB with 4096-byte pages; a block beyond that is freed on return.
  // Blocks must be page_size_ bytes long, because takePage clears that many.
  if (page_pool_.size() < 64) page_pool_.push_back(std::move(page));
}

Status DB::Close() {
  // Taking both locks waits for the writer and for each reader, so a thread that still has a
  // transaction open would block itself here.
  MutexLock writer(&writer_mu_);
  WriterLock map(&mmap_mu_);
  {
    MutexLock lock(&meta_mu_);
    // Makes a second Close do nothing. After a failed open, open_ is false but fd_ may be set, and
    // then the cleanup must go on.
    if (!open_ && fd_ < 0) return Status();
    open_ = false;
  }
  if (data_ != nullptr) {
    ::munmap(data_, static_cast<size_t>(map_size_));
    data_ = nullptr;
    map_size_ = 0;
  }
  if (fd_ >= 0) {
    ::close(fd_);  // releases the lock
    fd_ = -1;
  }
  return Status();
}

}  // namespace vantry::db
