/*
 * Draws random bytes from OpenSSL and can spell them as hexadecimal text, passing any failure on
 * as a Status.
 */
#include "base/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <string>

namespace vantry {

Result<std::vector<uint8_t>> GenerateRandomBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  size_t done = 0;
  while (done < n) {
    // RAND_bytes takes its length as an int, so larger requests are split.
    const size_t chunk = std::min<size_t>(n - done, INT_MAX);
    if (RAND_bytes(bytes.data() + done, static_cast<int>(chunk)) != 1) {
      char buf[256];
      ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
      return Status::Error(std::string("random source: ") + buf);
    }
    done += chunk;
  }
  return bytes;
}

Result<std::string> GenerateRandomHex(size_t n) {
  Result<std::vector<uint8_t>> bytes = GenerateRandomBytes(n);
  if (!bytes.ok()) return bytes.status();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * n);
  for (uint8_t b : *bytes) {
    // High half first: the byte 0xa7 becomes "a7".
    hex += kHex[b >> 4];
    hex += kHex[b & 0xf];
  }
  return hex;
}

}  // namespace vantry
