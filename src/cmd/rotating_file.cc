/*
 * Appends data to one file, moves that file aside under a time-stamped name when the next write
 * would make it too large, and deletes old backups in the background. A write opens the file on
 * first use, rotates if needed and then writes, all under mu_. Opening and rotating request a
 * cleanup from a single thread, which is started on demand and coordinated through clean_mu_ and
 * two flags. That thread finds its work by listing the directory and parsing the file names, so
 * backups from earlier runs count too. The destructor lets a waiting cleanup finish before it
 * closes the file.
 */
#include "cmd/rotating_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

namespace vantry::cmd {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

struct PathParts {
  std::string dir;     // "." when the path has no directory
  std::string prefix;  // base name without extension
  std::string ext;     // from the last dot of the base name, "" when none
};

// Only a dot in the base name starts an extension: "logs.d/app.tar.log" gives "logs.d", "app.tar"
// and ".log", while "logs.d/app" has no extension.
PathParts splitPath(const std::string& path) {
  PathParts p;
  size_t slash = path.rfind('/');
  std::string base;
  if (slash == std::string::npos) {
    p.dir = ".";
    base = path;
  } else {
    p.dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
  size_t dot = base.rfind('.');
  if (dot == std::string::npos) {
    p.prefix = base;
  } else {
    p.prefix = base.substr(0, dot);
    p.ext = base.substr(dot);
  }
  return p;
}

std::string joinDir(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Makes the directory and its missing parents.
bool makeDirs(const std::string& dir, mode_t mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0 && !makeDirs(dir.substr(0, slash), mode)) {
    return false;
  }
  // EEXIST counts as success because another process may have made the directory since the stat,
  // and because "a//b" recurses into "a/" just after "a" was made.
  return ::mkdir(dir.c_str(), mode) == 0 || errno == EEXIST;
}

// "2006-01-02T15-04-05.000" in UTC.
std::string timestamp(TimePoint when) {
  auto ms_total =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  int64_t secs = ms_total / 1000;
  int64_t ms = ms_total % 1000;
  // Division truncates toward zero, so a time before 1970 needs a borrow: -1 ms gives 0 s and -1
  // ms, which becomes -1 s and 999 ms.
  if (ms < 0) {
    ms += 1000;
    secs -= 1;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d-%02d-%02d.%03d", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms));
  return buf;
}

// Parses a time stamp of exactly that form; false when the text is not one (a 30th of February
// included).
bool parseTimestamp(std::string_view s, TimePoint* out) {
  static constexpr std::string_view kShape = "dddd-dd-ddTdd-dd-dd.ddd";
  if (s.size() != kShape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (kShape[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != kShape[i]) return false;
  }
  auto num = [&](size_t at, size_t len) {
    int v = 0;
    for (size_t i = at; i < at + len; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  int ms = num(20, 3);
  // timegm normalises out-of-range fields instead of failing, turning a 30th of February into a
  // day in March. Any field that changed therefore shows that the text was no real time.
  std::tm check = tm;
  std::time_t t = timegm(&check);
  if (check.tm_year != tm.tm_year || check.tm_mon != tm.tm_mon || check.tm_mday != tm.tm_mday ||
      check.tm_hour != tm.tm_hour || check.tm_min != tm.tm_min || check.tm_sec != tm.tm_sec) {
    return false;
  }
  *out = std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(ms);
  return true;
}

}  // namespace

RotatingFile::RotatingFile(std::string path, Options options)
    : path_(std::move(path)), options_(std::move(options)) {
  // The file and the backups of earlier runs are out of reach from the start, not only from the
  // first line on.
  if (options_.protect == nullptr) return;
  (void)options_.protect->Add(path_);
  const std::string dir = splitPath(path_).dir;
  for (const Backup& b : backups()) (void)options_.protect->Add(joinDir(dir, b.name));
}

RotatingFile::~RotatingFile() {
  {
    // The flag is set under the mutex so that the cleaner cannot miss the signal between testing
    // it and going to sleep. The lock is released before the join, since the cleaner needs it to
    // finish.
    MutexLock lock(&clean_mu_);
    stopping_ = true;
  }
  clean_cv_.SignalAll();
  if (cleaner_.joinable()) cleaner_.join();
  MutexLock lock(&mu_);
  if (fd_ >= 0) ::close(fd_);
}

std::chrono::system_clock::time_point RotatingFile::now() const {
  return options_.now ? options_.now() : std::chrono::system_clock::now();
}

// The stamp goes before the extension: "logs/app.log" becomes
// "logs/app-2006-01-02T15-04-05.000.log". backups() relies on this exact form to recognise the
// file later.
std::string RotatingFile::BackupName(const std::string& path, TimePoint when) {
  PathParts p = splitPath(path);
  return joinDir(p.dir, p.prefix + "-" + timestamp(when) + p.ext);
}

Status RotatingFile::Write(std::string_view data) {
  MutexLock lock(&mu_);
  const int64_t len = static_cast<int64_t>(data.size());
  // Such data would not fit even in an empty file, so it is refused before anything is opened or
  // rotated.
  if (len > options_.max_size) {
    return Status::Error("write length " + std::to_string(len) + " exceeds maximum file size " +
                         std::to_string(options_.max_size));
  }
  if (fd_ < 0) {
    Status st = openExistingOrNew(len);
    if (!st.ok()) return st;
  } else if (size_ + len > options_.max_size) {
    Status st = rotate();
    if (!st.ok()) return st;
  }
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::FromErrno(errno, "write", path_);
    }
    // Counted per partial write, so size_ still matches what this object wrote when a later part
    // fails.
    size_ += n;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status RotatingFile::openExistingOrNew(int64_t write_len) {
  requestCleanup();
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) {
    if (errno == ENOENT) return openNew();
    return Status::FromErrno(errno, "stat", path_);
  }
  // Reaching the limit exactly already rotates here, unlike in Write. With a limit of 100, a file
  // of 60 and a write of 40, the file is rotated when first opened but appended to when already
  // open.
  if (static_cast<int64_t>(st.st_size) + write_len >= options_.max_size) return rotate();
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  // A file that exists but cannot be opened for writing is moved aside by openNew, not reported as
  // an error.
  if (fd < 0) return openNew();
  fd_ = fd;
  size_ = static_cast<int64_t>(st.st_size);
  protect(path_);
  return {};
}

void RotatingFile::protect(const std::string& path) const {
  if (options_.protect != nullptr) (void)options_.protect->Add(path);
}

// Expects fd_ to be closed already, as it overwrites the descriptor. An existing file is renamed
// first, so O_TRUNC does not destroy its contents.
Status RotatingFile::openNew() {
  PathParts p = splitPath(path_);
  if (!makeDirs(p.dir, 0744)) return Status::FromErrno(errno, "mkdir", p.dir);
  mode_t mode = 0644;
  bool existed = false;
  struct stat old;
  if (::stat(path_.c_str(), &old) == 0) {
    existed = true;
    mode = old.st_mode & 07777;
    std::string backup = BackupName(path_, now());
    if (::rename(path_.c_str(), backup.c_str()) != 0) {
      return Status::FromErrno(errno, "rename", path_);
    }
    protect(backup);
  }
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Status::FromErrno(errno, "open", path_);
  // A new inode: out of reach before its first line is written.
  protect(path_);
  if (existed) {
    // The new file keeps the old one's permission (not narrowed by the umask), owner and group.
    (void)::fchmod(fd, mode);
    (void)::fchown(fd, old.st_uid, old.st_gid);
  }
  fd_ = fd;
  size_ = 0;
  return {};
}

Status RotatingFile::rotate() {
  if (fd_ >= 0) {
    ::close(fd_);
    // If openNew fails, the next Write sees no open file and starts again from openExistingOrNew
    // instead of using a closed descriptor.
    fd_ = -1;
  }
  Status st = openNew();
  if (!st.ok()) return st;
  // Requested after the rename, so that the new backup is counted against the limits.
  requestCleanup();
  return {};
}

// Runs while Write holds mu_, so the lock order is mu_, then clean_mu_. The cleaner does not take
// mu_, so logging does not wait for directory scans or deletions.
void RotatingFile::requestCleanup() {
  MutexLock lock(&clean_mu_);
  if (stopping_) return;
  // One run at a time and at most one waiting: a further request adds nothing.
  if (clean_pending_) return;
  clean_pending_ = true;
  if (!cleaner_.joinable()) cleaner_ = std::thread([this] { cleanupLoop(); });
  clean_cv_.SignalAll();
}

void RotatingFile::WaitForCleanup() {
  MutexLock lock(&clean_mu_);
  while (clean_pending_ || clean_running_) clean_cv_.Wait(&clean_mu_);
}

void RotatingFile::cleanupLoop() {
  MutexLock lock(&clean_mu_);
  for (;;) {
    while (!clean_pending_ && !stopping_) clean_cv_.Wait(&clean_mu_);
    if (!clean_pending_) return;  // stopping with nothing waiting
    // Cleared before the run, not after: a rotation during the run may be missed by its directory
    // listing and must be able to request another.
    clean_pending_ = false;
    clean_running_ = true;
    clean_mu_.Unlock();
    cleanupOnce();
    clean_mu_.Lock();
    clean_running_ = false;
    // Wakes all, because WaitForCleanup callers share this condition variable with the cleaner.
    clean_cv_.SignalAll();
  }
}

// The live file never matches, as its name lacks the dash and stamp after the prefix. A directory
// that cannot be opened gives an empty list, so nothing is deleted.
std::vector<RotatingFile::Backup> RotatingFile::backups() const {
  PathParts p = splitPath(path_);
  std::vector<Backup> backups;
  DIR* d = ::opendir(p.dir.c_str());
  if (d == nullptr) return backups;
  const std::string prefix = p.prefix + "-";
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    struct stat st;
    if (::lstat(joinDir(p.dir, name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (name.rfind(prefix, 0) != 0) continue;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    for (const std::string& suffix : {p.ext, p.ext + ".gz"}) {
      if (rest.size() < suffix.size() || rest.substr(rest.size() - suffix.size()) != suffix) {
        continue;
      }
      TimePoint when;
      if (parseTimestamp(rest.substr(0, rest.size() - suffix.size()), &when)) {
        backups.push_back({name, when, st.st_dev, st.st_ino});
        break;
      }
    }
  }
  ::closedir(d);
  return backups;
}

void RotatingFile::cleanupOnce() {
  PathParts p = splitPath(path_);
  std::vector<Backup> backups = this->backups();
  // Newest first, so the count limit below uses up its places on the most recent backups.
  std::stable_sort(backups.begin(), backups.end(),
                   [](const Backup& a, const Backup& b) { return a.when > b.when; });

  std::vector<Backup> remove;
  std::vector<Backup> kept;
  if (options_.max_backups > 0) {
    // A backup and its compressed twin count as one.
    std::set<std::string> preserved;
    for (const Backup& b : backups) {
      std::string base = b.name;
      if (base.size() > 3 && base.compare(base.size() - 3, 3, ".gz") == 0) {
        base.resize(base.size() - 3);
      }
      preserved.insert(base);
      // With a limit of 2 and backups A, A.gz, B and C from newest to oldest, the set grows to 1,
      // 1, 2 and 3, so only C is removed.
      if (static_cast<int>(preserved.size()) > options_.max_backups) {
        remove.push_back(b);
      } else {
        kept.push_back(b);
      }
    }
  } else {
    kept = backups;
  }
  // Only the kept backups are tested for age, so none is listed for removal twice. A limit of zero
  // switches its test off.
  if (options_.max_age.count() > 0) {
    TimePoint cutoff = now() - options_.max_age;
    for (const Backup& b : kept) {
      if (b.when < cutoff) remove.push_back(b);
    }
  }
  for (const Backup& b : remove) {
    // Forgotten once gone: the system may give its inode to a file of anyone's.
    if (::unlink(joinDir(p.dir, b.name).c_str()) == 0 && options_.protect != nullptr) {
      options_.protect->Remove(b.dev, b.ino);
    }
  }
}

}  // namespace vantry::cmd
