// The cryptographic random source (OpenSSL's generator). Safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

namespace vantry {

// n bytes from the system's cryptographic random source (n = 0 gives an empty list).
Result<std::vector<uint8_t>> GenerateRandomBytes(size_t n);
// n such bytes as 2n lower-case hexadecimal characters: a name or key that nobody can guess.
Result<std::string> GenerateRandomHex(size_t n);

}  // namespace vantry
