// An account whose files are the real directory scope, for the tests of files and listings.
#pragma once

#include <memory>
#include <string>

#include "core/user.h"
#include "fileutils/dir.h"

namespace vantry::testing {

inline User ScopedUser(const std::string& scope) {
  User u;
  u.Scope = scope;
  u.FileSystem = std::make_shared<fileutils::Dir>(scope);
  return u;
}

}  // namespace vantry::testing
