// The reCAPTCHA client against a stand-in verification service on 127.0.0.1.
#include "api/recaptcha.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "http/live_server.h"

namespace vantry::api {
namespace {

TEST(ReCaptchaTest, AsksTheVerificationService) {
  std::atomic<int> mode{0};
  std::string seen;
  http::LiveServer svc([&](http::ResponseWriter& w, http::Request& r) {
    seen = r.method + " " + r.path + " " + r.Header("Content-Type") + " " + r.ReadAll().value();
    switch (mode.load()) {
      case 0:
        (void)w.Write(
            R"({"success": true, "challenge_ts": "2024-01-01T00:00:00Z", "hostname": "h"})");
        break;
      case 1:
        (void)w.Write(R"({"success": false, "error-codes": ["invalid-input-response"]})");
        break;
      case 2:
        w.WriteHeader(500);
        (void)w.Write(R"({"success": true})");
        break;
      case 3:
        (void)w.Write("not json");
        break;
      case 4:
        (void)w.Write(R"({"success": true, "challenge_ts": "yesterday"})");
        break;
    }
  });
  SetReCaptchaVerifyURL(svc.base() + "/siteverify");
  Result<bool> ok = reCaptcha("s&cret", "tok en");
  ASSERT_TRUE(ok.ok()) << ok.status().message();
  EXPECT_TRUE(*ok);
  EXPECT_EQ(seen,
            "POST /siteverify application/x-www-form-urlencoded response=tok+en&secret=s%26cret");
  mode = 1;
  EXPECT_FALSE(reCaptcha("s", "t").value());
  mode = 2;
  Result<bool> status = reCaptcha("s", "t");
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(*status);
  mode = 3;
  EXPECT_FALSE(reCaptcha("s", "t").ok());
  mode = 4;
  EXPECT_FALSE(reCaptcha("s", "t").ok());

  // Nobody listening: a transport failure.
  SetReCaptchaVerifyURL("http://127.0.0.1:1/siteverify");
  EXPECT_FALSE(reCaptcha("s", "t").ok());
  SetReCaptchaVerifyURL(std::string(kDefaultReCaptchaVerifyURL));
}

}  // namespace
}  // namespace vantry::api
