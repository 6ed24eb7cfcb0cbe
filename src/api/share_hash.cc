#include "api/share_hash.h"

#include "base/random.h"

namespace vantry::api {

Result<std::string> NewShareHash() {
  Result<std::vector<uint8_t>> bytes = GenerateRandomBytes(32);
  if (!bytes.ok()) return bytes.status();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hash;
  hash.reserve(64);
  for (uint8_t b : *bytes) {
    hash += kHex[b >> 4];
    hash += kHex[b & 0xf];
  }
  return hash;
}

}  // namespace vantry::api
