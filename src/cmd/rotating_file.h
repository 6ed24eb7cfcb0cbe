// RotatingFile: an append-only log file that is moved aside when it would grow past a size
// limit. The file is opened at the first write, not before. A backup is named after the file
// with "-" and the UTC time of the rotation before the extension
// (server.log -> server-2018-01-05T09-30-00.000.log). After every rotation, and before the file
// is first opened, a background thread removes all but the newest backups and those older than
// the maximum age. Safe for concurrent use: writes are serialised by a lock of its own.
//
// Given a protected set, it keeps that set told of the file and of every backup (those of
// earlier runs from construction on, each new file as it is made), and of each backup that the
// clean-up removes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/status.h"
#include "fileutils/protected_files.h"

namespace vantry::cmd {

class RotatingFile {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  struct Options {
    int64_t max_size = int64_t{100} * 1024 * 1024;
    int max_backups = 10;
    std::chrono::hours max_age{14 * 24};
    Clock now;  // the system clock when empty
    // When set, learns of the file and of every backup while they exist (see above); it must
    // outlive this object.
    ProtectedFiles* protect = nullptr;
  };

  RotatingFile(std::string path, Options options);
  explicit RotatingFile(std::string path) : RotatingFile(std::move(path), Options()) {}
  // Waits for a running clean-up to end; then closes the file.
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Writes the data whole, rotating first when it would not fit. Data longer than the maximum
  // size is refused. On a failure to make, move or open the file the data is lost and the next
  // write tries again.
  Status Write(std::string_view data) EXCLUDES(mu_);

  // Blocks until no clean-up runs or waits. For tests and for an orderly end.
  void WaitForCleanup() EXCLUDES(clean_mu_);

  // The backup name for a rotation at `when`.
  static std::string BackupName(const std::string& path, std::chrono::system_clock::time_point when);

 private:
  struct Backup {
    std::string name;  // in the file's directory
    std::chrono::system_clock::time_point when;
    dev_t dev;
    ino_t ino;
  };

  std::chrono::system_clock::time_point now() const;
  // The backups that lie beside the file now, in no particular order.
  std::vector<Backup> backups() const;
  void protect(const std::string& path) const;
  Status openExistingOrNew(int64_t write_len) REQUIRES(mu_);
  Status openNew() REQUIRES(mu_);
  Status rotate() REQUIRES(mu_);
  void requestCleanup() EXCLUDES(clean_mu_);
  void cleanupLoop() EXCLUDES(clean_mu_);
  void cleanupOnce();

  const std::string path_;
  const Options options_;

  Mutex mu_;
  int fd_ GUARDED_BY(mu_) = -1;
  int64_t size_ GUARDED_BY(mu_) = 0;

  Mutex clean_mu_;
  CondVar clean_cv_;
  bool clean_pending_ GUARDED_BY(clean_mu_) = false;
  bool clean_running_ GUARDED_BY(clean_mu_) = false;
  bool stopping_ GUARDED_BY(clean_mu_) = false;
  std::thread cleaner_;  // started with the first clean-up request
};

}  // namespace vantry::cmd
