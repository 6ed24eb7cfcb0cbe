// Shared by the record and listing code of the core; nothing outside src/core includes it.
#pragma once

#include "core/file.h"

namespace vantry::internal {

// GetFileType, opening the content as name below the open directory dirfd when dirfd >= 0
// (the listing reads many files of one directory), else at the record's Path. known_regular
// says that the record's Mode and Size come from a stat that found a regular file, which saves
// asking again before the content is read.
Status DetectFileType(File& file, bool check_content, int dirfd, const char* name,
                      bool known_regular);

}  // namespace vantry::internal
