// The key of a new share link.
#pragma once

#include <string>

#include "base/status.h"

namespace vantry::api {

// 32 bytes of the cryptographic random source as 64 lower-case hexadecimal characters. Fails
// only when the random source fails.
Result<std::string> NewShareHash();

}  // namespace vantry::api
