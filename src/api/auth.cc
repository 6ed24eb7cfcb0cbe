// Sign-in, renewal and the authentication of every other API request.
#include <algorithm>
#include <ctime>
#include <memory>

#include "api/api.h"
#include "api/recaptcha.h"
#include "api/token.h"
#include "base/strings.h"
#include "core/context.h"
#include "core/json.h"
#include "core/password.h"
#include "core/store.h"
#include "core/user.h"
#include "core/vantry.h"

namespace vantry::api {
namespace {

// The sign-in document.
struct cred {
  std::string Password;
  std::string Username;
  std::string ReCaptcha;

  static constexpr auto JsonFields() {
    return std::tuple{json::MakeField("Password", "password", &cred::Password),
                      json::MakeField("Username", "username", &cred::Username),
                      json::MakeField("ReCaptcha", "recaptcha", &cred::ReCaptcha)};
  }
};

// A sign-in body is a small JSON object; anything far larger is not one.
constexpr uint64_t kMaxCredBody = 1 << 20;

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

Result<std::string> ExtractToken(const Request& r) {
  std::string auth = r.Header("Authorization");
  if (auth.size() > 6 && EqualFold(std::string_view(auth).substr(0, 7), "BEARER "))
    auth.erase(0, 7);
  if (!auth.empty() && std::count(auth.begin(), auth.end(), '.') == 2) return auth;
  if (std::optional<std::string> cookie = r.Cookie("auth")) return *cookie;
  return Status::Error("no token present in request");
}

bool validateAuth(Context& ctx, const Request& r) {
  Vantry& v = *ctx.Vantry;
  if (v.NoAuth) {
    ctx.User = v.default_user();
    return true;
  }
  Result<std::string> token = ExtractToken(r);
  if (!token.ok()) return false;
  Result<TokenClaims> claims = VerifyToken(*token, v.Key, nowSeconds());
  if (!claims.ok()) return false;
  // Rights, rules and scope come from the stored account, never from the token.
  Result<User> user = v.Store->Users->Get(claims->ID, v.NewFS);
  if (!user.ok()) return false;
  ctx.User = std::make_shared<const User>(std::move(*user));
  return true;
}

HandlerResult printToken(Context& ctx, ResponseWriter& w) {
  User copy = *ctx.User;
  copy.Password.clear();
  Result<std::string> token = SignToken(copy, ctx.Vantry->Key, nowSeconds());
  if (!token.ok()) return {500, token.status()};
  w.headers().Set("Content-Type", "text/plain; charset=utf-8");
  if (Status s = w.Write(*token); !s.ok()) return {500, s};
  return {0, {}};
}

HandlerResult authHandler(Context& ctx, ResponseWriter& w, Request& r) {
  Vantry& v = *ctx.Vantry;
  if (v.NoAuth) return {0, {}};

  Result<std::string> body = r.ReadAll(kMaxCredBody);
  if (!body.ok()) return {403, {}};
  Result<boost::json::value> doc = json::ParseFirstJSON(*body);
  if (!doc.ok() || !(doc->is_object() || doc->is_null())) return {403, {}};
  cred c;
  if (Status s = json::DecodeInto(*doc, c); !s.ok()) return {403, {}};

  if (!v.ReCaptchaSecret.empty()) {
    Result<bool> ok = reCaptcha(v.ReCaptchaSecret, c.ReCaptcha);
    if (!ok.ok()) return {403, ok.status()};
    if (!*ok) return {403, {}};
  }
  Result<User> user = v.Store->Users->GetByUsername(c.Username, v.NewFS);
  // An unknown name costs one bcrypt run as a wrong password does, so that answer times do not
  // tell which accounts exist.
  const bool match =
      CheckPasswordHash(c.Password, user.ok() ? user->Password : UnknownAccountHash());
  if (!user.ok() || !match) return {403, {}};
  ctx.User = std::make_shared<const User>(std::move(*user));
  return printToken(ctx, w);
}

HandlerResult renewAuthHandler(Context& ctx, ResponseWriter& w, Request& r) {
  if (!validateAuth(ctx, r)) return {403, {}};
  return printToken(ctx, w);
}

}  // namespace vantry::api
