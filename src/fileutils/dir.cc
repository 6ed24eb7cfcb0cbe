/*
 * Turns each virtual name into a real path below the scope directory and passes it on to the
 * functions that do the work on real paths. Every operation on a name goes through Resolve first
 * and answers ENOENT when that gives none. Rename, RemoveAll and Copy also compare the result with
 * Root(); both come out of CleanPath, so equal text is enough to recognise the root.
 */
#include "fileutils/dir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "fileutils/copy.h"
#include "fileutils/fileutils.h"

namespace vantry::fileutils {
namespace {

Status notFound() {
  return Status(std::error_code(ENOENT, std::generic_category()), "file does not exist");
}

Status invalidArgument() {
  return Status(std::error_code(EINVAL, std::generic_category()), "invalid argument");
}

}  // namespace

std::string Dir::Root() const { return CleanPath(dir_.empty() ? std::string_view(".") : dir_); }

std::optional<std::string> Dir::Resolve(std::string_view name) const {
  // The system calls take C strings, so a NUL would cut the path short and they would act on
  // another path than the one compared here.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string_view base = dir_.empty() ? std::string_view(".") : std::string_view(dir_);
  std::string joined(base);
  // The name is rooted and cleaned before the join, so ".." is used up at its own "/": with
  // "/srv/a", the name "../../etc" becomes "/etc" and then "/srv/a/etc". Cleaning only after the
  // join would give "/etc".
  joined.append(SlashClean(name));
  return CleanPath(joined);
}

Status Dir::Mkdir(std::string_view name, mode_t perm) const {
  const std::optional<std::string> path = Resolve(name);
  if (!path) return notFound();
  return MkdirAll(*path, perm);
}

Result<FileHandle> Dir::OpenFile(std::string_view name, int flags, mode_t perm) const {
  const std::optional<std::string> path = Resolve(name);
  if (!path) return notFound();
  return FileHandle::Open(*path, flags, perm);
}

Status Dir::RemoveAll(std::string_view name) const {
  const std::optional<std::string> path = Resolve(name);
  if (!path) return notFound();
  if (*path == Root()) return invalidArgument();
  return fileutils::RemoveAll(*path);
}

Status Dir::Rename(std::string_view old_name, std::string_view new_name) const {
  const std::optional<std::string> from = Resolve(old_name);
  const std::optional<std::string> to = Resolve(new_name);
  if (!from || !to) return notFound();
  const std::string root = Root();
  if (*from == root || *to == root) return invalidArgument();
  // Neither side may be one of the server's files: renaming onto one replaces it, too.
  if (Status s = GuardServerFiles("rename", *from); !s.ok()) return s;
  // A target that does not exist yet passes, because the guard answers OK when its lstat fails.
  if (Status s = GuardServerFiles("rename", *to); !s.ok()) return s;
  if (::rename(from->c_str(), to->c_str()) != 0) {
    return Status::FromErrno(errno, "rename", *from + " " + *to);
  }
  return {};
}

Result<FileInfo> Dir::Stat(std::string_view name) const {
  const std::optional<std::string> path = Resolve(name);
  if (!path) return notFound();
  return StatPath(*path);
}

Status Dir::Copy(std::string_view source, std::string_view target, const CopyFilter& keep) const {
  const std::optional<std::string> from = Resolve(source);
  const std::optional<std::string> to = Resolve(target);
  if (!from || !to) return notFound();
  const std::string root = Root();
  if (*from == root || *to == root || *from == *to) return invalidArgument();
  // This stat follows links, so a link to a directory is copied as a tree, and a missing source
  // fails before any target is created.
  Result<FileInfo> info = StatPath(*from);
  if (!info.ok()) return info.status();
  if (info->is_dir()) return CopyDir(*from, *to, keep);
  return CopyFile(*from, *to);
}

}  // namespace vantry::fileutils
