/*
 * Exercises sign-in, token renewal and access checks by sending requests through the shared HTTP
 * fixture and looking at status codes, bodies and the log. Tests change the fixture's settings
 * through v_ and its accounts through store_ between requests, so that one token can be tried
 * before and after a change. ExtractToken is called directly on hand-made requests, and the
 * reCAPTCHA test runs a local server in place of the real service.
 */
#include <gtest/gtest.h>

#include "api/api.h"
#include "api/http_fixture.h"
#include "api/recaptcha.h"
#include "api/token.h"
#include "core/base64.h"
#include "http/live_server.h"

namespace vantry::api {
namespace {

using AuthTest = HttpTest;

TEST_F(AuthTest, SignInAnswersASignedTokenOfTheAccount) {
  const User ann = addUser("ann", "secret", /*admin=*/true);
  Answer a =
      send("POST", "/api/auth/get", {}, R"({"username":"ann","password":"secret","recaptcha":""})");
  ASSERT_EQ(a.code, 200);
  Result<TokenClaims> c = VerifyToken(a.body, v_->Key, std::time(nullptr));
  ASSERT_TRUE(c.ok()) << c.status().message();
  EXPECT_EQ(c->ID, ann.ID);
  const std::string payload_seg =
      a.body.substr(a.body.find('.') + 1, a.body.rfind('.') - a.body.find('.') - 1);
  auto payload = Base64URLDecode(payload_seg);
  ASSERT_TRUE(payload.ok());
  const std::string text(payload->begin(), payload->end());
  // The token names the account and its rights, but its password field is blank.
  EXPECT_NE(text.find("\"username\":\"ann\",\"password\":\"\",\"admin\":true"), std::string::npos)
      << text;
  // Keys match without regard to case; unknown keys are ignored.
  EXPECT_EQ(
      send("POST", "/api/auth/get", {}, R"({"Username":"ann","PASSWORD":"secret","x":1})").code,
      200);
}

TEST_F(AuthTest, SignInFailuresAllLookTheSame) {
  addUser("ann", "secret");
  // Covers bodies that are not JSON, JSON of the wrong shape, a wrong password and an unknown
  // name. If their answers differed, a client could find out which names exist.
  const std::string bodies[] = {
      "",
      "null",
      "[]",
      "not json",
      R"({"username":"ann","password":"wrong"})",
      R"({"username":"bob","password":"secret"})",
      R"({"username":"ann","password":5})",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    // Cleared for each body so that the count below belongs to this request alone.
    log_.clear();
    Answer a = send("POST", "/api/auth/get", {}, body);
    EXPECT_EQ(a.code, 403);
    EXPECT_EQ(a.body, "Forbidden\n");
    EXPECT_EQ(log_.size(), 1u);  // the status line only
  }
}

TEST_F(AuthTest, ExtractTokenRules) {
  const std::string tok = "a.b.c";
  struct Case {
    std::string authorization, cookie;
    // Since "" is taken for no token, the marker "<empty>" stands for a token that was found but
    // is empty.
    std::string want;  // "" means no token
  };
  const Case cases[] = {
      {"Bearer a.b.c", "", "a.b.c"},
      {"bEaReR a.b.c", "", "a.b.c"},
      {"a.b.c", "", "a.b.c"},
      {"Bearer a.b", "auth=x.y.z", "x.y.z"},  // one dot: the cookie
      {"a.b.c.d", "auth=x.y.z", "x.y.z"},     // three dots: the cookie
      {"", "other=1; auth=x.y.z; auth=second", "x.y.z"},
      {"", "auth=", "<empty>"},  // an empty cookie is still the token
      {"Bearer ", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authorization + " | " + c.cookie);
    Request r;
    // Headers are added only when the case has a value, so "" tests an absent header and not an
    // empty one.
    if (!c.authorization.empty()) r.headers.Add("Authorization", c.authorization);
    if (!c.cookie.empty()) r.headers.Add("Cookie", c.cookie);
    Result<std::string> t = ExtractToken(r);
    if (c.want.empty()) {
      EXPECT_FALSE(t.ok());
    } else {
      ASSERT_TRUE(t.ok());
      EXPECT_EQ(*t, c.want == "<empty>" ? "" : c.want);
    }
  }
}

TEST_F(AuthTest, EveryRequestReadsTheAccountAgain) {
  User ann = addUser("ann", "secret", /*admin=*/true);
  const std::string token = signIn("ann", "secret");
  Answer renew = send("GET", "/api/auth/renew", {{"Cookie", "auth=" + token}});
  EXPECT_EQ(renew.code, 200);
  // Two dots mean three segments, the form of a signed token.
  EXPECT_EQ(std::count(renew.body.begin(), renew.body.end(), '.'), 2);

  // Rules changed after sign-in apply at once, although the token still says otherwise.
  writeFile("secret/x.txt", "x");
  // The file was created first, so a refusal below comes from this rule and not from a missing
  // file.
  auto rule = std::make_shared<Rule>();
  rule->Path = "/secret";
  rule->Allow = false;
  ann.Rules = std::vector<std::shared_ptr<Rule>>{rule};
  ASSERT_TRUE(store_->Users->Save(ann).ok());
  // The token is sent without "Bearer", which ExtractToken accepts as well.
  EXPECT_EQ(send("GET", "/api/resource/secret/x.txt", {{"Authorization", token}}).code, 403);
  // The rules see the cleaned path, so ".." can neither reach the refused path nor be refused
  // for a name it has left.
  EXPECT_EQ(send("GET", "/api/resource/a/../secret/x.txt", {{"Authorization", token}}).code, 403);
  // This path cleans to the root, while /a/../secret/x.txt above cleans to /secret/x.txt.
  EXPECT_EQ(send("GET", "/api/resource/secret/../", {{"Authorization", token}}).code, 200);
  EXPECT_EQ(send("GET", "/api/resource/", {{"Authorization", token}}).code, 200);

  // A deleted account's tokens fail at the next request.
  ASSERT_TRUE(store_->Users->Delete(ann.ID).ok());
  EXPECT_EQ(send("GET", "/api/resource/", {{"Authorization", token}}).code, 403);
  EXPECT_EQ(send("GET", "/api/auth/renew", {{"Authorization", token}}).code, 403);
}

TEST_F(AuthTest, TokensOfAnotherKeyAreRefused) {
  addUser("ann", "secret");
  const std::string token = signIn("ann", "secret");
  // Replaced after signing in, so the token is well formed and unexpired but its signature no
  // longer matches. The request without a token gets the same code.
  v_->Key.assign(64, 0x01);
  EXPECT_EQ(send("GET", "/api/resource/", {{"Authorization", token}}).code, 403);
  EXPECT_EQ(send("GET", "/api/resource/").code, 403);
}

TEST_F(AuthTest, WithoutAuthenticationEveryoneIsTheDefaultUser) {
  v_->NoAuth = true;
  Answer get = send("POST", "/api/auth/get", {}, R"({"username":"x","password":"y"})");
  EXPECT_EQ(get.code, 200);
  // Sign-in succeeds with no account stored under that name, but hands out no token; renewing
  // does, without being sent one, and its ID is 0.
  EXPECT_EQ(get.body, "");
  Answer renew = send("GET", "/api/auth/renew");
  ASSERT_EQ(renew.code, 200);
  Result<TokenClaims> c = VerifyToken(renew.body, v_->Key, std::time(nullptr));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->ID, 0);
  EXPECT_EQ(send("GET", "/api/resource/").code, 200);
}

TEST_F(AuthTest, ReCaptchaDecidesBeforeThePassword) {
  addUser("ann", "secret");
  std::string answer = R"({"success": false})";
  std::string seen;
  // The handler refers to answer and seen, so both are declared before the server and outlive it.
  // Changing answer switches the verdict for later requests, and seen holds the last form
  // received.
  http::LiveServer svc([&](ResponseWriter& w, Request& r) {
    seen = r.ReadAll().value();
    (void)w.Write(answer);
  });
  SetReCaptchaVerifyURL(svc.base() + "/verify");
  v_->ReCaptchaSecret = "sec";
  const std::string body = R"({"username":"ann","password":"secret","recaptcha":"tok"})";
  // The password is right, so only the service's verdict can cause this refusal.
  EXPECT_EQ(send("POST", "/api/auth/get", {}, body).code, 403);
  EXPECT_EQ(seen, "response=tok&secret=sec");
  answer = R"({"success": true})";
  EXPECT_EQ(send("POST", "/api/auth/get", {}, body).code, 200);
  // Also an empty answer token is sent for verification; the service decides.
  EXPECT_EQ(send("POST", "/api/auth/get", {}, R"({"username":"ann","password":"secret"})").code,
            200);
  EXPECT_EQ(seen, "response=&secret=sec");
  // A positive verdict does not replace the password check.
  EXPECT_EQ(send("POST", "/api/auth/get", {}, R"({"username":"ann","password":"bad"})").code, 403);
  // A service that cannot be reached refuses, and the failure is logged.
  SetReCaptchaVerifyURL("http://127.0.0.1:1/verify");
  log_.clear();
  EXPECT_EQ(send("POST", "/api/auth/get", {}, body).code, 403);
  // One line for the status and one for the failed verification.
  EXPECT_EQ(log_.size(), 2u);
  // The address is not part of the fixture's settings, so it is put back for the tests that
  // follow.
  SetReCaptchaVerifyURL(std::string(kDefaultReCaptchaVerifyURL));
}

}  // namespace
}  // namespace vantry::api
