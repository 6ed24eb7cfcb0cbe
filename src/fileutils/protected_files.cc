#include "fileutils/protected_files.h"

#include <fcntl.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "fileutils/fileutils.h"

namespace vantry {
namespace {

class ProtectedFileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "protected file"; }
  std::string message(int) const override { return "one of the server's own files"; }
  // Every test for "not found" holds, wherever it is made.
  std::error_condition default_error_condition(int) const noexcept override {
    return std::errc::no_such_file_or_directory;
  }
};

}  // namespace

const std::error_category& protected_file_category() noexcept {
  static const ProtectedFileCategory category;
  return category;
}

Status ProtectedFileError(std::string_view op, std::string_view path) {
  std::string msg;
  msg.append(op).append(" ").append(path).append(": ").append(ErrProtectedFile.message());
  return Status(ErrProtectedFile, std::move(msg));
}

ProtectedFiles& ProtectedFiles::Process() {
  // Never destroyed: threads that outlive main's return may still stat files.
  static ProtectedFiles* const set = new ProtectedFiles();
  return *set;
}

std::vector<ProtectedFiles::ID> ProtectedFiles::directoriesUp(std::string real_dir) {
  std::vector<ID> dirs;
  for (std::string dir = std::move(real_dir);;) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) dirs.push_back({st.st_dev, st.st_ino});
    if (dir.size() <= 1) return dirs;
    const size_t slash = dir.rfind('/');
    dir.resize(slash == 0 ? 1 : slash);
  }
}

void ProtectedFiles::insert(Entry entry) {
  WriterLock lock(&mu_);
  auto same = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.file == entry.file; });
  if (same != entries_.end()) {
    *same = std::move(entry);  // moved since (a rotated log): its directories now
  } else {
    entries_.push_back(std::move(entry));
  }
  size_.store(entries_.size(), std::memory_order_release);
}

Status ProtectedFiles::Add(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Status::FromErrno(errno, "stat", path);
  // The directories of the file's real place, symbolic links resolved: those are the ones
  // whose move or removal would take the file along.
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), ::free);
  if (real == nullptr) return Status::FromErrno(errno, "realpath", path);
  insert({{st.st_dev, st.st_ino}, directoriesUp(fileutils::DirName(real.get()))});
  return {};
}

Status ProtectedFiles::AddOpenFile(int fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Status::FromErrno(errno, "stat", path);
  // The real place of the name's directory; the name itself may lead elsewhere by now.
  const std::string dir = fileutils::DirName(path);
  std::unique_ptr<char, decltype(&::free)> real(::realpath(dir.c_str(), nullptr), ::free);
  if (real == nullptr) return Status::FromErrno(errno, "realpath", dir);
  insert({{st.st_dev, st.st_ino}, directoriesUp(real.get())});
  return {};
}

void ProtectedFiles::Remove(dev_t dev, ino_t ino) {
  WriterLock lock(&mu_);
  const ID id{dev, ino};
  std::erase_if(entries_, [&](const Entry& e) { return e.file == id; });
  size_.store(entries_.size(), std::memory_order_release);
}

bool ProtectedFiles::Holds(const struct stat& st) const {
  if (empty()) return false;
  const ID id{st.st_dev, st.st_ino};
  ReaderLock lock(&mu_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return e.file == id; });
}

bool ProtectedFiles::HoldsEntry(int dirfd, const char* name, const struct stat& own_st) const {
  if (empty()) return false;
  if (Holds(own_st)) return true;
  struct stat st;
  return S_ISLNK(own_st.st_mode) && ::fstatat(dirfd, name, &st, 0) == 0 && Holds(st);
}

bool ProtectedFiles::Encloses(const struct stat& st) const {
  if (empty() || !S_ISDIR(st.st_mode)) return false;
  const ID id{st.st_dev, st.st_ino};
  ReaderLock lock(&mu_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return std::find(e.dirs.begin(), e.dirs.end(), id) != e.dirs.end();
  });
}

bool ProtectedFiles::MayHold(ino_t ino) const {
  if (empty()) return false;
  ReaderLock lock(&mu_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return e.file.ino == ino; });
}

}  // namespace vantry
