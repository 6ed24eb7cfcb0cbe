// WriteFile: gives a file of a FileSystem new content so that a write that breaks off (an upload
// cut half-way, a full disk) loses nothing: the old content, or no file, stays until the new
// content is complete.
//
// A plain function of its arguments and the file system; any thread may call it, also for one
// name at the same time (the write that ends last gives the content).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string_view>

#include "base/status.h"
#include "fileutils/file.h"
#include "fileutils/file_system.h"

namespace vantry::fileutils {

// Writes the whole new content into the open file; a failure ends the write.
using WriteContent = std::function<Status(FileHandle& file)>;

// The start of every temporary file's name, so that an operator recognises one that a crash left.
inline constexpr char kTemporaryPrefix[] = ".vantry-upload-";

// Writes name with the content that write gives and answers the information of the written
// file (name as asked for, size and modification time after writing).
//
// The content goes into a temporary file of its own beside name (kTemporaryPrefix and 32 random
// hexadecimal digits, made through fs like name itself) that replaces name in one rename once
// write and the close have succeeded. Until then it is one of the server's own files
// (fileutils/protected_files.h), out of reach of every route. On any failure the temporary file
// is removed and name is left as it was; a temporary name that no longer holds the file written
// when the rename is due (another program put something there) fails with a Status of no
// particular kind (Status::Error). A new file gets perm (less the umask); a replaced one keeps
// its permission bits (not the set-user-ID, set-group-ID and sticky bits: that would hand them to
// content nobody vetted) and, where the process may give them, its owner and group.
//
// Where a rename would change what name is, or cannot be done, the file is opened with
// O_TRUNC and written in place, as an editor would: a symbolic link (its target gets the
// content), anything but a regular file, a file that cannot be opened for writing (the open
// answers why), and a file in a directory that refuses new entries. A failure there leaves a
// partly written file.
Result<FileInfo> WriteFile(const FileSystem& fs, std::string_view name, mode_t perm,
                           const WriteContent& write);

}  // namespace vantry::fileutils
