#include "fileutils/write_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "fileutils/fileutils.h"

namespace vantry::fileutils {
namespace {

Result<FileInfo> writeInPlace(const FileSystem& fs, std::string_view name, mode_t perm,
                              const WriteContent& write) {
  Result<FileHandle> file = fs.OpenFile(name, O_RDWR | O_CREAT | O_TRUNC, perm);
  if (!file.ok()) return file.status();
  if (Status s = write(*file); !s.ok()) return s;
  Result<FileInfo> info = file->Stat();
  if (!info.ok()) return info.status();
  if (Status s = file->Close(); !s.ok()) return s;
  info->name = BaseName(name);
  return info;
}

// The temporary file beside a name, removed when this goes unless it was renamed.
class Temporary {
 public:
  Temporary(const FileSystem& fs, std::string name, FileHandle file)
      : fs_(&fs), name_(std::move(name)), file_(std::move(file)) {}
  Temporary(Temporary&& other) noexcept
      : fs_(other.fs_),
        name_(std::exchange(other.name_, std::string())),
        file_(std::move(other.file_)) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  Temporary& operator=(Temporary&&) = delete;
  ~Temporary() {
    file_ = FileHandle();
    if (!name_.empty()) (void)fs_->RemoveAll(name_);
  }

  // Makes one with perm beside name. The number is unique in this process and the process ID
  // among the running ones; O_EXCL refuses whatever else holds a name (a leftover of an ended
  // process, or something placed there), and the next number is tried.
  static Result<Temporary> Make(const FileSystem& fs, std::string_view name, mode_t perm) {
    static std::atomic<uint64_t> counter{0};
    const std::string dir = DirName(SlashClean(name));
    for (int attempt = 0;; ++attempt) {
      std::string temp = JoinPath(
          dir, ".vantry-upload-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
      Result<FileHandle> file = fs.OpenFile(temp, O_RDWR | O_CREAT | O_EXCL, perm);
      if (file.ok()) return Temporary(fs, std::move(temp), std::move(file).value());
      if (file.status().code() != std::errc::file_exists || attempt == 100) return file.status();
    }
  }

  FileHandle& file() { return file_; }

  // Closes the file and puts it in the place of name.
  Status RenameTo(std::string_view name) {
    if (Status s = file_.Close(); !s.ok()) return s;
    if (Status s = fs_->Rename(name_, name); !s.ok()) return s;
    name_.clear();
    return {};
  }

 private:
  const FileSystem* fs_;
  std::string name_;
  FileHandle file_;
};

}  // namespace

Result<FileInfo> WriteFile(const FileSystem& fs, std::string_view name, mode_t perm,
                           const WriteContent& write) {
  // What name is, its link not followed. The open for writing also asks what the open in place
  // would: whether the file may be written at all.
  std::optional<struct stat> existing;
  {
    Result<FileHandle> probe = fs.OpenFile(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (probe.ok()) {
      struct stat st;
      if (::fstat(probe->fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return writeInPlace(fs, name, perm, write);
      }
      existing = st;
    } else if (probe.status().code() != std::errc::no_such_file_or_directory) {
      // A symbolic link (ELOOP), a directory, a file that may not be written: the open in
      // place writes through the link or answers why it cannot.
      return writeInPlace(fs, name, perm, write);
    }
  }

  Result<Temporary> temp = Temporary::Make(fs, name, perm);
  if (!temp.ok()) {
    const std::error_code ec = temp.status().code();
    if (existing &&
        (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)) {
      return writeInPlace(fs, name, perm, write);
    }
    return temp.status();
  }
  FileHandle& file = temp->file();
  if (existing) {
    struct stat st;
    if (::fstat(file.fd(), &st) == 0 &&
        (st.st_uid != existing->st_uid || st.st_gid != existing->st_gid)) {
      // Only a privileged process may give a file away; otherwise it stays the writer's.
      (void)::fchown(file.fd(), existing->st_uid, existing->st_gid);
    }
    if (::fchmod(file.fd(), existing->st_mode & 0777) != 0) {
      return Status::FromErrno(errno, "chmod", file.path());
    }
  }
  if (Status s = write(file); !s.ok()) return s;
  Result<FileInfo> info = file.Stat();
  if (!info.ok()) return info.status();
  if (Status s = temp->RenameTo(name); !s.ok()) return s;
  info->name = BaseName(name);
  return info;
}

}  // namespace vantry::fileutils
