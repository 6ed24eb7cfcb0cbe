#include "api/token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <vector>

#include "core/base64.h"
#include "core/json.h"

namespace vantry::api {
namespace {

constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

Result<std::vector<uint8_t>> hmacSHA256(std::span<const uint8_t> key, std::string_view data) {
  std::vector<uint8_t> mac(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  // An empty key still signs: HMAC takes a null pointer for it.
  const uint8_t* k = key.empty() ? reinterpret_cast<const uint8_t*>("") : key.data();
  if (HMAC(EVP_sha256(), k, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(),
           &len) == nullptr) {
    return Status::Error("token: HMAC-SHA256 failed");
  }
  mac.resize(len);
  return mac;
}

Status tokenError(std::string_view why) { return Status::Error("token: " + std::string(why)); }

Result<boost::json::object> decodeSegment(std::string_view seg, std::string_view what) {
  Result<std::vector<uint8_t>> bytes = Base64URLDecode(seg);
  if (!bytes.ok()) return tokenError(std::string(what) + " is not base64url");
  Result<boost::json::value> v = json::ParseJSON(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!v.ok()) return tokenError(std::string(what) + " is not JSON: " + v.status().message());
  if (!v->is_object()) return tokenError(std::string(what) + " is not a JSON object");
  return v->as_object();
}

Status readInt(const boost::json::object& o, std::string_view key, int64_t& out) {
  auto it = o.find(key);
  if (it == o.end() || it->value().is_null()) return {};
  const boost::json::value& v = it->value();
  if (v.is_int64()) {
    out = v.get_int64();
  } else if (v.is_uint64() && v.get_uint64() <= static_cast<uint64_t>(INT64_MAX)) {
    out = static_cast<int64_t>(v.get_uint64());
  } else {
    return tokenError("claim \"" + std::string(key) + "\" is not an integer");
  }
  return {};
}

Status readString(const boost::json::object& o, std::string_view key, std::string* out) {
  auto it = o.find(key);
  if (it == o.end() || it->value().is_null()) return {};
  if (!it->value().is_string())
    return tokenError("claim \"" + std::string(key) + "\" is not a text");
  if (out) *out = std::string(it->value().get_string());
  return {};
}

}  // namespace

Result<std::string> SignToken(const User& user, std::span<const uint8_t> key, int64_t now) {
  std::string payload = json::Encode(user);
  if (payload.empty() || payload.back() != '}')
    return tokenError("account did not encode as an object");
  payload.pop_back();
  payload += ",\"exp\":" + std::to_string(now + kTokenLifetime) + ",\"iss\":";
  json::EscapeString(payload, kTokenIssuer);
  payload += "}";
  std::string signing = Base64URLEncode(kHeader) + "." + Base64URLEncode(payload);
  Result<std::vector<uint8_t>> mac = hmacSHA256(key, signing);
  if (!mac.ok()) return mac.status();
  return signing + "." + Base64URLEncode(std::span<const uint8_t>(*mac));
}

Result<TokenClaims> VerifyToken(std::string_view token, std::span<const uint8_t> key, int64_t now) {
  if (std::count(token.begin(), token.end(), '.') != 2)
    return tokenError("token contains an invalid number of segments");
  const size_t d1 = token.find('.');
  const size_t d2 = token.find('.', d1 + 1);
  const std::string_view header_seg = token.substr(0, d1);
  const std::string_view payload_seg = token.substr(d1 + 1, d2 - d1 - 1);
  const std::string_view sig_seg = token.substr(d2 + 1);

  Result<boost::json::object> header = decodeSegment(header_seg, "header");
  if (!header.ok()) return header.status();
  auto alg = header->find("alg");
  if (alg == header->end() || !alg->value().is_string() || alg->value().get_string() != "HS256") {
    return tokenError("signing method is not HS256");
  }
  // Nothing of the payload is read before the signature holds.
  Result<std::vector<uint8_t>> sig = Base64URLDecode(sig_seg);
  if (!sig.ok()) return tokenError("signature is not base64url");
  Result<std::vector<uint8_t>> want = hmacSHA256(key, token.substr(0, d2));
  if (!want.ok()) return want.status();
  if (sig->size() != want->size() || CRYPTO_memcmp(sig->data(), want->data(), want->size()) != 0) {
    return tokenError("signature is invalid");
  }
  Result<boost::json::object> payload = decodeSegment(payload_seg, "payload");
  if (!payload.ok()) return payload.status();

  // The payload must read as an account plus the registered claims, types and all.
  Result<std::vector<uint8_t>> payload_bytes = Base64URLDecode(payload_seg);
  User account;
  if (Status s = json::Decode(std::string_view(reinterpret_cast<const char*>(payload_bytes->data()),
                                               payload_bytes->size()),
                              account);
      !s.ok()) {
    return tokenError("payload is not an account: " + s.message());
  }
  TokenClaims claims;
  claims.ID = account.ID;
  for (std::string_view k : {"aud", "jti", "sub"}) {
    if (Status s = readString(*payload, k, nullptr); !s.ok()) return s;
  }
  if (Status s = readString(*payload, "iss", &claims.iss); !s.ok()) return s;
  if (Status s = readInt(*payload, "exp", claims.exp); !s.ok()) return s;
  if (Status s = readInt(*payload, "iat", claims.iat); !s.ok()) return s;
  if (Status s = readInt(*payload, "nbf", claims.nbf); !s.ok()) return s;

  // The token is still good during the second that "exp" names.
  if (claims.exp != 0 && claims.exp < now) return tokenError("token is expired");
  if (claims.iat != 0 && claims.iat > now) return tokenError("token used before issued");
  if (claims.nbf != 0 && claims.nbf > now) return tokenError("token is not valid yet");

  return claims;
}

}  // namespace vantry::api
