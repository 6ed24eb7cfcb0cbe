// Password hashing (bcrypt, version 2a, cost 10) and the cryptographic random source.
// All three functions are safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"

namespace vantry {

// The bcrypt hash of password in its 60-character text form ("$2a$10$" ...). Fails only when the
// random source fails.
Result<std::string> HashPassword(std::string_view password);

// Whether password turns into hash under the cost and salt that hash names. Anything that is not
// a bcrypt hash (empty text, another crypt method) gives false.
bool CheckPasswordHash(std::string_view password, std::string_view hash);

// n bytes from the system's cryptographic random source (n = 0 gives an empty list).
Result<std::vector<uint8_t>> GenerateRandomBytes(size_t n);

}  // namespace vantry
