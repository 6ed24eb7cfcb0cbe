// The request function and the routing steps from the raw path down to the API handlers.
#include <cctype>
#include <exception>
#include <memory>

#include "api/api.h"
#include "api/routes.h"
#include "base/log.h"
#include "base/strings.h"
#include "core/context.h"
#include "core/file.h"
#include "core/user.h"
#include "core/vantry.h"
#include "fileutils/fileutils.h"
#include "http/file_server.h"

namespace vantry::api {

namespace {

// Maps the first path segment after "/api" to its handler, by exact comparison. For "checksum" and
// "download", apiHandler has already filled ctx.File.
constexpr std::pair<std::string_view, HandlerFunc> kApiRoutes[] = {
    {"checksum", checksumHandler}, {"command", command},    {"download", downloadHandler},
    {"resource", resourceHandler}, {"search", search},      {"settings", settingsHandler},
    {"share", shareHandler},       {"users", usersHandler},
};

}  // namespace

// "/resource/a/b" gives {"resource", "/a/b"}. Without a second slash the text lands in the second
// part: "/users" gives {"", "users"}, and the empty word matches no entry of kApiRoutes.
std::pair<std::string, std::string> splitURL(std::string_view path) {
  if (path.empty()) return {"", ""};
  if (path.front() == '/') path.remove_prefix(1);
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, slash)), std::string(path.substr(slash))};
}

// A prefix test that ignores case; the length check comes first, so a path shorter than the prefix
// does not match.
bool matchURL(std::string_view path, std::string_view prefix) {
  return path.size() >= prefix.size() && EqualFold(path.substr(0, prefix.size()), prefix);
}

std::string sanitizeURL(std::string_view path) {
  std::string cleaned = fileutils::SlashClean(path);
  // Puts back the trailing slash that marks a directory for later handlers. The test for "/" keeps
  // the root from becoming "//".
  if (!path.empty() && path.back() == '/' && cleaned != "/") cleaned += '/';
  return cleaned;
}

// The returned function holds the bare pointer v, so the Vantry object must outlive it. Each
// request gets a fresh Context.
RequestHandler Handler(Vantry* v) {
  return [v](ResponseWriter& w, Request& r) {
    Context ctx;
    ctx.Vantry = v;
    HandlerResult res;
    try {
      res = serve(ctx, w, r);
    } catch (const std::exception& e) {
      // Nothing may escape into the server's thread; a throwing handler is a failed request.
      res = {500, Status::Error(std::string("handler threw: ") + e.what())};
    }
    // Below 400, including 0, the handler has dealt with the answer itself. From 400 up the client
    // gets just the status phrase, while the error's details go to the log below.
    if (res.status >= 400) {
      const std::string phrase(http::StatusText(res.status));
      w.WriteHeader(res.status);
      Log(r.path + ": " + std::to_string(res.status) + " " + phrase);
      (void)w.Write(phrase + "\n");
    }
    if (!res.error.ok()) Log(res.error.message());
  };
}

// Each step strips the prefix it has matched, so the next handler sees a shorter path. The order
// matters: the index page near the end takes whatever the earlier tests let through.
HandlerResult serve(Context& ctx, ResponseWriter& w, Request& r) {
  Vantry& v = *ctx.Vantry;
  // With an empty BaseURL this test holds and nothing is erased.
  if (r.path.starts_with(v.BaseURL)) {
    r.path.erase(0, v.BaseURL.size());
  } else if (!v.BaseURL.empty()) {
    return {404, {}};
  }
  if (r.path == "/sw.js") return renderFile(ctx, w, "sw.js");
  if (matchURL(r.path, "/static")) {
    if (r.method != "GET") return {501, {}};
    return staticHandler(ctx, w, r);
  }
  if (matchURL(r.path, "/api")) {
    if (r.path.starts_with("/api")) r.path.erase(0, 4);
    return apiHandler(ctx, w, r);
  }
  if (v.StaticGen && r.path.starts_with("/preview")) {
    r.path.erase(0, 8);
    return v.StaticGen->Preview(ctx, w, r);
  }
  // An unknown path gets the index page rather than a 404; shared links skip this branch and its
  // headers.
  if (!r.path.starts_with("/share/")) {
    w.headers().Set("x-frame-options", "SAMEORIGIN");
    w.headers().Set("X-Content-Type-Options", "nosniff");
    w.headers().Set("x-xss-protection", "1; mode=block");
    return renderFile(ctx, w, "index.html");
  }
  // Drops the 7 characters of "/share/", so "/share/abc" reaches sharePage as "abc".
  r.path.erase(0, 7);
  return sharePage(ctx, w, r);
}

// The manifest is rendered as a template with the page data; other assets are served from the box
// under their path, still with "/static" in front.
HandlerResult staticHandler(Context& ctx, ResponseWriter& w, Request& r) {
  if (r.path == "/static/manifest.json") return renderFile(ctx, w, "static/manifest.json");
  if (!ctx.Vantry->Assets) return {500, Status::Error("static: no asset box")};
  http::ServeFiles(http::AssetBoxSource(*ctx.Vantry->Assets), r.path, w, r);
  return {0, {}};
}

HandlerResult apiHandler(Context& ctx, ResponseWriter& w, Request& r) {
  // These two are answered before validateAuth, so a client can reach them without passing that
  // check. Everything below relies on ctx.User.
  if (r.path == "/auth/get") return authHandler(ctx, w, r);
  if (r.path == "/auth/renew") return renewAuthHandler(ctx, w, r);
  if (!validateAuth(ctx, r)) return {403, {}};

  auto [word, rest] = splitURL(r.path);
  ctx.Router = word;
  // From here r.path is the path inside the account's tree. It is cleaned before the rules are
  // asked, so the rules and the handlers judge the same text: "/resource/docs/" is checked as
  // "/docs/" and as "/docs".
  r.path = sanitizeURL(rest);
  // A trailing "/" does not change what a path names, so it must not change what rules allow.
  if (!ctx.User->Allowed(r.path) ||
      (r.path.size() > 1 && r.path.back() == '/' &&
       !ctx.User->Allowed(std::string_view(r.path).substr(0, r.path.size() - 1)))) {
    return {403, {}};
  }

  Vantry& v = *ctx.Vantry;
  if (v.StaticGen) {
    if (r.path == "/settings") r.path = v.StaticGen->SettingsPath();
    HandlerResult hook = v.StaticGen->Hook(ctx, w, r);
    // Status 0 without an error means the generator leaves the request to the normal routes; any
    // other result ends it here.
    if (hook.status != 0 || !hook.error.ok()) return hook;
  }
  // These two routes work on an existing entry, so it is looked up once here and a failure is
  // answered before their handlers run.
  if (word == "checksum" || word == "download") {
    auto file = std::make_shared<File>();
    if (Status s = GetInfo(r.path, *ctx.User, *file); !s.ok())
      return {http::ErrorToHTTP(s, false), s};
    ctx.File = std::move(file);
  }
  for (const auto& [name, handler] : kApiRoutes) {
    if (name == word) return handler(ctx, w, r);
  }
  return {404, {}};
}

}  // namespace vantry::api
