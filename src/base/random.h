// The cryptographic random source (OpenSSL's generator). Safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/status.h"

namespace vantry {

// n bytes from the system's cryptographic random source (n = 0 gives an empty list).
Result<std::vector<uint8_t>> GenerateRandomBytes(size_t n);

}  // namespace vantry
