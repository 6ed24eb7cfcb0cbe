// Password hashing (bcrypt, version 2a, cost 10). Every function is safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace vantry {

// The bcrypt hash of password in its 60-character text form ("$2a$10$" ...). Fails with
// ErrNulInPassword for a password holding a NUL byte (bcrypt would read it only up to there, so
// "abc\0x" would be the password "abc"), else only when the random source fails.
Result<std::string> HashPassword(std::string_view password);

// Whether password turns into hash under the cost and salt that hash names. Anything that is not
// a bcrypt hash (empty text, another crypt method) and any password holding a NUL byte give
// false.
bool CheckPasswordHash(std::string_view password, std::string_view hash);

// A bcrypt hash at HashPassword's cost that belongs to no account: sign-in checks the password
// against it when no account has the name, so that the answer takes as long as for a wrong
// password and its time does not tell which names exist.
std::string_view UnknownAccountHash();

}  // namespace vantry
