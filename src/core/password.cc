#include "core/password.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/random.h"

namespace vantry {
namespace {

constexpr int kBcryptCost = 10;
constexpr size_t kBcryptSaltBytes = 16;
constexpr size_t kBcryptHashLength = 60;
// The hash of a random text that was thrown away.
constexpr std::string_view kUnknownAccountHash =
    "$2a$10$Jt5J6HHM.v7y.W60Pq0ubeHFZfvGObgjkeef5rgJrjbynHkZMqYme";

bool hasNul(std::string_view password) { return password.find('\0') != std::string_view::npos; }

bool isBcryptHash(std::string_view hash) {
  if (hash.size() != kBcryptHashLength) return false;
  // Only bcrypt: the crypt library also knows other methods (and plain DES), which must not
  // verify here.
  return hash.substr(0, 4) == "$2a$" || hash.substr(0, 4) == "$2b$" || hash.substr(0, 4) == "$2y$";
}

}  // namespace

Result<std::string> HashPassword(std::string_view password) {
  if (hasNul(password)) return Status(ErrNulInPassword);
  Result<std::vector<uint8_t>> salt = GenerateRandomBytes(kBcryptSaltBytes);
  if (!salt.ok()) return salt.status();
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2a$", kBcryptCost, reinterpret_cast<const char*>(salt->data()),
                       static_cast<int>(salt->size()), setting, sizeof setting) == nullptr) {
    return Status::FromErrno(errno, "bcrypt", "salt");
  }
  auto data = std::make_unique<crypt_data>();
  const std::string phrase(password);
  const char* hashed = crypt_rn(phrase.c_str(), setting, data.get(), sizeof(crypt_data));
  if (hashed == nullptr || hashed[0] == '*') return Status::FromErrno(errno, "bcrypt", "hash");
  return std::string(hashed);
}

bool CheckPasswordHash(std::string_view password, std::string_view hash) {
  if (!isBcryptHash(hash)) return false;
  // Still hashed, so that the answer takes as long as for any wrong password.
  const bool nul = hasNul(password);
  auto data = std::make_unique<crypt_data>();
  const std::string phrase(password);
  const std::string setting(hash);
  const char* hashed = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  if (hashed == nullptr || std::strlen(hashed) != hash.size()) return false;
  return CRYPTO_memcmp(hashed, hash.data(), hash.size()) == 0 && !nul;
}

std::string_view UnknownAccountHash() { return kUnknownAccountHash; }

}  // namespace vantry
