#include "fileutils/write_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "base/random.h"
#include "fileutils/fileutils.h"
#include "fileutils/protected_files.h"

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

// The temporary file beside a name, removed when this goes unless it was renamed. While it
// exists it is one of the server's own files: no route lists it or reaches it by its name, so
// nobody (another account, one whose rules refuse name) writes into it, reads it, or moves or
// removes it or its directory while the upload runs.
class Temporary {
 public:
  Temporary(Temporary&& other) noexcept
      : fs_(other.fs_),
        name_(std::exchange(other.name_, std::string())),
        file_(std::move(other.file_)),
        written_(other.written_),
        held_(std::exchange(other.held_, false)) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  Temporary& operator=(Temporary&&) = delete;
  ~Temporary() {
    file_ = FileHandle();
    release();  // the removal, too, refuses one of the server's files
    if (!name_.empty()) (void)fs_->RemoveAll(name_);
  }

  // Makes one with perm beside name. Its name has random bits that nobody can know beforehand
  // (so nobody makes it first); O_EXCL refuses whatever holds it all the same.
  static Result<Temporary> Make(const FileSystem& fs, std::string_view name, mode_t perm) {
    Result<std::string> random = GenerateRandomHex(16);
    if (!random.ok()) return random.status();
    std::string temp = JoinPath(DirName(SlashClean(name)), kTemporaryPrefix + *random);
    Result<FileHandle> file = fs.OpenFile(temp, O_RDWR | O_CREAT | O_EXCL, perm);
    if (!file.ok()) return file.status();
    Temporary made(fs, std::move(temp), std::move(file).value());
    FileHandle& f = made.file_;
    if (::fstat(f.fd(), &made.written_) != 0) return Status::FromErrno(errno, "stat", f.path());
    // The handle's path is the real one, which the set needs for the directories above.
    if (Status s = ProtectedFiles::Process().AddOpenFile(f.fd(), f.path()); !s.ok()) return s;
    made.held_ = true;
    return made;
  }

  FileHandle& file() { return file_; }

  // Closes the file and puts it in the place of name, if the temporary name is still this file.
  Status RenameTo(std::string_view name) {
    // No route reaches the name, but another program of the machine might have put a file of
    // its own there; that one must not become name. The rename follows at once.
    struct stat st;
    if (::lstat(file_.path().c_str(), &st) != 0 || st.st_dev != written_.st_dev ||
        st.st_ino != written_.st_ino) {
      return Status::Error("rename " + file_.path() + ": no longer the file that was written");
    }
    if (Status s = file_.Close(); !s.ok()) return s;
    // The rename refuses one of the server's files on either side, and this one is about to
    // become name; the name stayed unlisted and unguessable until now.
    release();
    if (Status s = fs_->Rename(name_, name); !s.ok()) return s;
    name_.clear();
    return {};
  }

 private:
  Temporary(const FileSystem& fs, std::string name, FileHandle file)
      : fs_(&fs), name_(std::move(name)), file_(std::move(file)) {}

  void release() {
    if (std::exchange(held_, false)) {
      ProtectedFiles::Process().Remove(written_.st_dev, written_.st_ino);
    }
  }

  const FileSystem* fs_;
  std::string name_;
  FileHandle file_;
  struct stat written_ {};  // of the descriptor, once it is open
  bool held_ = false;       // while it is one of the server's files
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
