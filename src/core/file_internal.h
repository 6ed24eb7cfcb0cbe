// Shared by the record and listing code of the core; nothing outside src/core includes it.
#pragma once

#include "core/file.h"

namespace vantry::internal {

// GetFileType, opening the content as name below the open directory dirfd when dirfd >= 0
// (the listing reads many files of one directory), else at the record's Path.
Status DetectFileType(File& file, bool check_content, int dirfd, const char* name);

}  // namespace vantry::internal
