#include "api/token.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include "core/base64.h"

namespace vantry::api {
namespace {

const std::vector<uint8_t> kKey(64, 0x5a);
constexpr int64_t kNow = 1700000000;

std::string decodeSeg(std::string_view seg) {
  auto b = Base64URLDecode(seg);
  EXPECT_TRUE(b.ok());
  return b.ok() ? std::string(b->begin(), b->end()) : "";
}

std::vector<std::string> split(const std::string& t) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t dot; (dot = t.find('.', start)) != std::string::npos; start = dot + 1)
    out.push_back(t.substr(start, dot - start));
  out.push_back(t.substr(start));
  return out;
}

// A token with any header and payload, signed correctly with kKey.
std::string forge(std::string_view header, std::string_view payload,
                  const std::vector<uint8_t>& key = kKey) {
  std::string signing = Base64URLEncode(header) + "." + Base64URLEncode(payload);
  unsigned char mac[64];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(signing.data()), signing.size(), mac, &len);
  return signing + "." + Base64URLEncode(std::span<const uint8_t>(mac, len));
}

User account() {
  User u;
  u.ID = 7;
  u.Username = "ann<&>";
  u.Scope = "/srv";
  u.Admin = true;
  u.ViewMode = "list";
  return u;
}

TEST(TokenTest, SignsHeaderAndPayloadInOrder) {
  Result<std::string> t = SignToken(account(), kKey, kNow);
  ASSERT_TRUE(t.ok());
  const auto parts = split(*t);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].find('='), std::string::npos);
  EXPECT_EQ(decodeSeg(parts[0]), R"({"alg":"HS256","typ":"JWT"})");
  EXPECT_EQ(
      decodeSeg(parts[1]),
      R"({"ID":7,"username":"ann\u003c\u0026\u003e","password":"","admin":true,"filesystem":"/srv",)"
      R"("rules":null,"css":"","locale":"","lockPassword":false,"allowNew":false,"allowEdit":false,)"
      R"("allowCommands":false,"allowPublish":false,"commands":null,"viewMode":"list",)"
      R"("exp":1700086400,"iss":"Vantry"})");
  Result<TokenClaims> c = VerifyToken(*t, kKey, kNow);
  ASSERT_TRUE(c.ok()) << c.status().message();
  EXPECT_EQ(c->ID, 7);
  EXPECT_EQ(c->exp, kNow + 86400);
  EXPECT_EQ(c->iss, "Vantry");
}

TEST(TokenTest, ExpiryHasNoLeeway) {
  Result<std::string> t = SignToken(account(), kKey, kNow);
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(VerifyToken(*t, kKey, kNow + 86400).ok());   // the second named by "exp"
  EXPECT_FALSE(VerifyToken(*t, kKey, kNow + 86401).ok());  // one second later
}

TEST(TokenTest, RefusesBadTokens) {
  const std::string good = *SignToken(account(), kKey, kNow);
  const auto parts = split(good);
  const std::string hs = R"({"alg":"HS256","typ":"JWT"})";
  const std::string payload = R"({"ID":7,"exp":1700086400})";
  struct Case {
    std::string name, token;
  };
  const std::vector<Case> cases = {
      {"HS512 header, correctly signed", forge(R"({"alg":"HS512","typ":"JWT"})", payload)},
      {"alg none",
       Base64URLEncode(std::string(R"({"alg":"none","typ":"JWT"})")) + "." + parts[1] + "."},
      {"no alg", forge(R"({"typ":"JWT"})", payload)},
      {"other key", forge(hs, payload, std::vector<uint8_t>(64, 1))},
      {"tampered payload", parts[0] + "." +
                               Base64URLEncode(std::string(R"({"ID":1,"exp":1700086400})")) + "." +
                               parts[2]},
      {"tampered signature",
       parts[0] + "." + parts[1] + "." + parts[2].substr(0, parts[2].size() - 2) + "AA"},
      {"two segments", parts[0] + "." + parts[1]},
      {"four segments", good + ".x"},
      {"header not JSON", forge("nope", payload)},
      {"payload not an object", forge(hs, "[1]")},
      {"ID of the wrong type", forge(hs, R"({"ID":"7"})")},
      {"exp of the wrong type", forge(hs, R"({"ID":7,"exp":"soon"})")},
      {"expired", forge(hs, R"({"ID":7,"exp":1699999999})")},
      {"issued in the future", forge(hs, R"({"ID":7,"iat":1700000001})")},
      {"not yet valid", forge(hs, R"({"ID":7,"nbf":1700000001})")},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(VerifyToken(c.token, kKey, kNow).ok());
  }
  // Padding is optional when reading, and zero times are not checked.
  {
    const std::string padded =
        Base64URLEncode(hs) + "." + Base64URLEncode(std::string(R"({"ID":7})")) + "=";
    unsigned char mac[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), kKey.data(), static_cast<int>(kKey.size()),
         reinterpret_cast<const unsigned char*>(padded.data()), padded.size(), mac, &len);
    std::string sig = Base64URLEncode(std::span<const uint8_t>(mac, len));
    EXPECT_TRUE(VerifyToken(padded + "." + sig + "=", kKey, kNow).ok());
  }
  EXPECT_TRUE(VerifyToken(forge(hs, R"({"ID":7,"exp":0,"iat":0,"nbf":0})"), kKey, kNow).ok());
  EXPECT_TRUE(
      VerifyToken(forge(hs, R"({"ID":7,"iat":1700000000,"nbf":1700000000})"), kKey, kNow).ok());
}

}  // namespace
}  // namespace vantry::api
