// The reCAPTCHA check of a sign-in: the answer token of the browser's widget is posted with the
// secret to the verification service, whose JSON answer says whether it holds.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/status.h"

namespace vantry::api {

inline constexpr std::string_view kDefaultReCaptchaVerifyURL =
    "https://www.google.com/recaptcha/api/siteverify";

// The verification endpoint ("http://" or "https://"); the service's published address unless
// set. Set at start-up, before serving.
void SetReCaptchaVerifyURL(std::string url);
std::string ReCaptchaVerifyURL();

// The whole exchange with the service may take this long before it counts as failed.
inline constexpr std::chrono::seconds kReCaptchaTimeout{10};

// Posts "response" and "secret" form-encoded. A transport failure or an undecodable answer
// gives the error; an answer other than 200 gives false without error; else "success".
Result<bool> reCaptcha(std::string_view secret, std::string_view response);

// The status and body of one POST; exposed for tests.
struct PostAnswer {
  int status = 0;
  std::string body;
};
Result<PostAnswer> PostForm(std::string_view url, std::string_view form_body,
                            std::chrono::seconds timeout);

}  // namespace vantry::api
