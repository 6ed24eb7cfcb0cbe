/*
 * Adapts a directory to the file server's source interface: metadata, listings and open files.
 * Each of the three operations resolves its path through dir_, so the same naming rules apply to
 * them all. An opened file becomes a DiskFile, which owns the descriptor, keeps the size and time
 * taken at opening, and has one position shared by Read, Seek and Send.
 */
#include "staticgen/directory_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "fileutils/file.h"
#include "fileutils/fileutils.h"

namespace vantry::staticgen {
namespace {

http::SourceEntry entryOf(const fileutils::FileInfo& info) {
  return {info.name, info.is_dir(), info.mtime_sec};
}

// An open file read at a position of its own, so that reading and sending never move the
// descriptor's offset.
class DiskFile final : public http::SourceFile {
 public:
  DiskFile(fileutils::FileHandle handle, const fileutils::FileInfo& info)
      : handle_(std::move(handle)), size_(info.size), mod_time_(info.mtime_sec) {}

  int64_t Size() const override { return size_; }
  int64_t ModTime() const override { return mod_time_; }
  bool random_access() const override { return true; }

  Result<size_t> Read(char* buf, size_t n) override {
    size_t done = 0;
    // pread may return fewer bytes than asked, so the loop goes on until n is reached; a smaller
    // result means end of file. After an error pos_ stands behind the bytes already read, so a
    // retry needs a Seek first.
    while (done < n) {
      const ssize_t got = ::pread(handle_.fd(), buf + done, n - done, static_cast<off_t>(pos_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Status::FromErrno(errno, "read", handle_.path());
      if (got == 0) break;
      done += static_cast<size_t>(got);
      pos_ += got;
    }
    return done;
  }

  Status Seek(int64_t offset) override {
    // An offset equal to the size is valid: it places the position at the end, as an empty file
    // needs for offset 0.
    if (offset < 0 || offset > size_) return Status::Error("seek outside " + handle_.path());
    pos_ = offset;
    return {};
  }

  Status Send(http::ResponseWriter& w, int64_t length) override {
    Status s = w.SendFile(handle_.fd(), pos_, length);
    pos_ += length;
    return s;
  }

 private:
  fileutils::FileHandle handle_;
  int64_t size_;
  int64_t mod_time_;
  int64_t pos_ = 0;
};

}  // namespace

Result<http::SourceEntry> DirectorySource::Stat(const std::string& path) const {
  Result<fileutils::FileInfo> info = dir_.Stat(path);
  if (!info.ok()) return info.status();
  return entryOf(*info);
}

Result<std::vector<http::SourceEntry>> DirectorySource::List(const std::string& path) const {
  Result<fileutils::FileHandle> handle = dir_.OpenFile(path, O_RDONLY | O_DIRECTORY, 0);
  if (!handle.ok()) return handle.status();
  Result<std::vector<fileutils::FileInfo>> infos = handle->ReadDir();
  if (!infos.ok()) return infos.status();
  std::vector<http::SourceEntry> entries;
  for (const fileutils::FileInfo& info : *infos) {
    http::SourceEntry entry = entryOf(info);
    // A link to a directory is listed as the directory it leads to.
    if (info.is_symlink()) {
      Result<fileutils::FileInfo> target = dir_.Stat(fileutils::JoinPath(path, info.name));
      // A link whose target cannot be resolved stays in the list as a non-directory instead of
      // failing the whole listing. Only is_dir comes from the target; the name and time remain
      // those of the entry.
      entry.is_dir = target.ok() && target->is_dir();
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<std::unique_ptr<http::SourceFile>> DirectorySource::Open(const std::string& path) const {
  Result<fileutils::FileHandle> handle = dir_.OpenFile(path, O_RDONLY, 0);
  if (!handle.ok()) return handle.status();
  // The size and time of the open file: the version that is served.
  Result<fileutils::FileInfo> info = handle->Stat();
  if (!info.ok()) return info.status();
  // POSIX lets a directory be opened read-only, so it is turned away here and not at the first
  // read.
  if (info->is_dir()) return Status::FromErrno(EISDIR, "open", handle->path());
  return std::unique_ptr<http::SourceFile>(std::make_unique<DiskFile>(std::move(*handle), *info));
}

}  // namespace vantry::staticgen
