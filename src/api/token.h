// Sign-in tokens: compact JSON Web Tokens signed with HMAC-SHA256.
//
// The header is {"alg":"HS256","typ":"JWT"}; the payload is the account's JSON (as the one JSON
// codec writes it) followed by the registered claims that are set ("exp" and "iss" when the
// server signs). Every segment is unpadded base64url. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "core/user.h"

namespace vantry::api {

inline constexpr int64_t kTokenLifetime = 24 * 60 * 60;
inline constexpr std::string_view kTokenIssuer = "Vantry";

// The token of user (its password must already be blank) expiring kTokenLifetime after now
// (seconds since 1970).
Result<std::string> SignToken(const User& user, std::span<const uint8_t> key, int64_t now);

// What a verified token says.
struct TokenClaims {
  int32_t ID = 0;  // the account's ID; the rest of the account is read again from the store
  int64_t exp = 0, iat = 0, nbf = 0;
  std::string iss;
};

// Checks the shape, the algorithm ("HS256" only), the signature (in constant time) and the
// times (no leeway) of a token. Fails with a message for the log; the client learns nothing.
Result<TokenClaims> VerifyToken(std::string_view token, std::span<const uint8_t> key, int64_t now);

}  // namespace vantry::api
