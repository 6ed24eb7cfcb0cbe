#include "api/token.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/base64.h"
#include "core/json.h"

namespace vantry::api {
namespace {

constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

// HMAC-SHA256 of one key, made ready once per thread: setting HMAC up from its name and the key
// on every request costs more than signing the token itself. A connection sends the same token
// with each request, so the last text's MAC is kept too.
class KeyedHMAC {
 public:
  ~KeyedHMAC() {
    EVP_MAC_CTX_free(ctx_);
    EVP_MAC_free(mac_);
  }

  Result<std::vector<uint8_t>> Mac(std::span<const uint8_t> key, std::string_view data) {
    const bool same_key = ctx_ != nullptr && std::equal(key.begin(), key.end(), key_.begin(), key_.end());
    if (same_key && !last_mac_.empty() && data == last_data_) return last_mac_;
    if (!same_key && !setKey(key)) return Status::Error("token: HMAC-SHA256 failed");
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_dup(ctx_),
                                                                   &EVP_MAC_CTX_free);
    std::vector<uint8_t> mac(EVP_MAX_MD_SIZE);
    size_t len = 0;
    if (!ctx ||
        EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
        EVP_MAC_final(ctx.get(), mac.data(), &len, mac.size()) != 1) {
      return Status::Error("token: HMAC-SHA256 failed");
    }
    mac.resize(len);
    last_data_.assign(data);
    last_mac_ = mac;
    return mac;
  }

 private:
  bool setKey(std::span<const uint8_t> key) {
    EVP_MAC_CTX_free(ctx_);
    ctx_ = nullptr;
    last_mac_.clear();
    key_.assign(key.begin(), key.end());
    if (mac_ == nullptr) mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac_ == nullptr) return false;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac_);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_END};
    // An empty key still signs: HMAC takes a null pointer for it.
    const uint8_t* k = key.empty() ? reinterpret_cast<const uint8_t*>("") : key.data();
    if (ctx == nullptr || EVP_MAC_init(ctx, k, key.size(), params) != 1) {
      EVP_MAC_CTX_free(ctx);
      return false;
    }
    ctx_ = ctx;
    return true;
  }

  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* ctx_ = nullptr;
  std::vector<uint8_t> key_;
  std::string last_data_;
  std::vector<uint8_t> last_mac_;
};

Result<std::vector<uint8_t>> hmacSHA256(std::span<const uint8_t> key, std::string_view data) {
  thread_local KeyedHMAC keyed;
  return keyed.Mac(key, data);
}

Status tokenError(std::string_view why) { return Status::Error("token: " + std::string(why)); }

Result<boost::json::value> decodeSegment(std::string_view seg, std::string_view what) {
  Result<std::vector<uint8_t>> bytes = Base64URLDecode(seg);
  if (!bytes.ok()) return tokenError(std::string(what) + " is not base64url");
  Result<boost::json::value> v = json::ParseJSON(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!v.ok()) return tokenError(std::string(what) + " is not JSON: " + v.status().message());
  if (!v->is_object()) return tokenError(std::string(what) + " is not a JSON object");
  return v;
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

// The claims of a payload segment whose signature holds.
Result<TokenClaims> readClaims(std::string_view payload_seg) {
  Result<boost::json::value> payload_value = decodeSegment(payload_seg, "payload");
  if (!payload_value.ok()) return payload_value.status();
  const boost::json::object& payload = payload_value->get_object();

  // The payload must read as an account plus the registered claims, types and all.
  User account;
  if (Status s = json::DecodeInto(*payload_value, account); !s.ok()) {
    return tokenError("payload is not an account: " + s.message());
  }
  TokenClaims claims;
  claims.ID = account.ID;
  for (std::string_view k : {"aud", "jti", "sub"}) {
    if (Status s = readString(payload, k, nullptr); !s.ok()) return s;
  }
  if (Status s = readString(payload, "iss", &claims.iss); !s.ok()) return s;
  if (Status s = readInt(payload, "exp", claims.exp); !s.ok()) return s;
  if (Status s = readInt(payload, "iat", claims.iat); !s.ok()) return s;
  if (Status s = readInt(payload, "nbf", claims.nbf); !s.ok()) return s;
  return claims;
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

  // The header that this server writes needs no reading.
  static const std::string kHeaderSegment = Base64URLEncode(kHeader);
  if (header_seg != kHeaderSegment) {
    Result<boost::json::value> header = decodeSegment(header_seg, "header");
    if (!header.ok()) return header.status();
    const boost::json::object& fields = header->get_object();
    auto alg = fields.find("alg");
    if (alg == fields.end() || !alg->value().is_string() || alg->value().get_string() != "HS256") {
      return tokenError("signing method is not HS256");
    }
  }
  // Nothing of the payload is read before the signature holds.
  Result<std::vector<uint8_t>> sig = Base64URLDecode(sig_seg);
  if (!sig.ok()) return tokenError("signature is not base64url");
  Result<std::vector<uint8_t>> want = hmacSHA256(key, token.substr(0, d2));
  if (!want.ok()) return want.status();
  if (sig->size() != want->size() || CRYPTO_memcmp(sig->data(), want->data(), want->size()) != 0) {
    return tokenError("signature is invalid");
  }
  // A connection sends the same token with each of its requests: the claims of the payload read
  // last on this thread are used again while the payload is the same text.
  thread_local std::string last_payload;
  thread_local TokenClaims last_claims;
  TokenClaims claims;
  if (!last_payload.empty() && payload_seg == last_payload) {
    claims = last_claims;
  } else {
    Result<TokenClaims> read = readClaims(payload_seg);
    if (!read.ok()) return read.status();
    claims = std::move(*read);
    last_payload.assign(payload_seg);
    last_claims = claims;
  }

  // The token is still good during the second that "exp" names.
  if (claims.exp != 0 && claims.exp < now) return tokenError("token is expired");
  if (claims.iat != 0 && claims.iat > now) return tokenError("token used before issued");
  if (claims.nbf != 0 && claims.nbf > now) return tokenError("token is not valid yet");

  return claims;
}

}  // namespace vantry::api
