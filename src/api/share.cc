// Share links: the API that lists, makes and deletes the links of a path, and the public page
// that serves a link to anyone who knows its hash.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/routes.h"
#include "api/share_hash.h"
#include "base/time.h"
#include "core/context.h"
#include "core/file.h"
#include "core/json.h"
#include "core/store.h"
#include "core/user.h"
#include "core/vantry.h"
#include "fileutils/file.h"
#include "fileutils/fileutils.h"
#include "http/template.h"

namespace vantry::api {

namespace {

bool expired(const ShareLink& link) { return link.Expires && link.ExpireDate.Before(Time::Now()); }

// Seconds in one unit of the "unit" query value.
int64_t unitSeconds(std::string_view unit) {
  if (unit == "seconds") return 1;
  if (unit == "minutes") return 60;
  if (unit == "days") return 86400;
  return 3600;
}

// A decimal integer with an optional sign, in the range of a signed 32-bit integer.
std::optional<int32_t> parseCount(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > int64_t{1} << 31) return std::nullopt;
  }
  if (negative) v = -v;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(v);
}

// A link opens what its maker may see, which can be more than another account may: the API shows
// and reuses only the acting account's own links, so no account learns the hash of a link that
// would bypass its own rules. Links from before links named their maker are served whole, so
// only administrators see those.
bool ownLink(const ShareLink& link, const User& user) {
  return link.UserID == user.ID || (link.UserID == 0 && user.Admin);
}

HandlerResult shareGetHandler(Context& ctx, ResponseWriter& w, Request& r) {
  ShareStore& shares = *ctx.Vantry->Store->Share;
  Result<std::vector<ShareLink>> links = shares.GetByPath(ctx.User->RealPath(r.path));
  if (!links.ok()) {
    return {links.status().code() == ErrNotExist ? 404 : 500, links.status()};
  }
  std::vector<ShareLink> live;
  for (const ShareLink& link : *links) {
    if (expired(link)) {
      (void)shares.Delete(link.Hash);
      continue;
    }
    if (ownLink(link, *ctx.User)) live.push_back(link);
  }
  if (live.empty()) return {404, {}};
  return writeJSON(w, json::Encode(live));
}

HandlerResult sharePostHandler(Context& ctx, ResponseWriter& w, Request& r) {
  ShareStore& shares = *ctx.Vantry->Store->Share;
  const std::string real_path = ctx.User->RealPath(r.path);
  const std::string expires = r.QueryValue("expires");
  const std::string unit = r.QueryValue("unit");
  if (expires.empty()) {
    // The permanent link of this path that sorts first, among the acting account's own.
    Result<std::vector<ShareLink>> existing = shares.GetByPath(real_path);
    if (existing.ok()) {
      for (const ShareLink& link : *existing) {
        if (link.Expires || !ownLink(link, *ctx.User)) continue;
        (void)w.Write(ctx.Vantry->RootURL() + "/share/" + link.Hash);
        return {0, {}};
      }
    }
  }
  Result<std::string> hash = NewShareHash();
  if (!hash.ok()) return {500, hash.status()};
  ShareLink link;
  link.Hash = *hash;
  link.Path = real_path;
  link.Expires = !expires.empty();
  // Serving the link applies the rules of the account that made it.
  link.UserID = ctx.User->ID;
  if (link.Expires) {
    std::optional<int32_t> count = parseCount(expires);
    if (!count)
      return {500, Status::Error("strconv.Atoi: parsing \"" + expires + "\": invalid syntax")};
    const int64_t seconds = int64_t{*count} * unitSeconds(unit);
    // Beyond about 292 years the span has no nanosecond count.
    if (seconds > std::numeric_limits<int64_t>::max() / 1000000000 ||
        seconds < std::numeric_limits<int64_t>::min() / 1000000000) {
      return {500, Status::Error("expiry out of range: " + expires)};
    }
    link.ExpireDate = Time::Now().Add(std::chrono::seconds(seconds));
  }
  if (Status s = shares.Save(link); !s.ok()) return {500, s};
  return writeJSON(w, json::Encode(link));
}

HandlerResult shareDeleteHandler(Context& ctx, ResponseWriter&, Request& r) {
  ShareStore& shares = *ctx.Vantry->Store->Share;
  std::string_view hash = r.path;
  if (!hash.empty() && hash.front() == '/') hash.remove_prefix(1);
  Result<ShareLink> link = shares.Get(hash);
  if (!link.ok()) return {link.status().code() == ErrNotExist ? 404 : 500, link.status()};
  if (Status s = shares.Delete(link->Hash); !s.ok()) return {500, s};
  return {200, {}};
}

HandlerResult notFoundPage(Context& ctx, ResponseWriter& w) {
  w.headers().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(404);
  return renderFile(ctx, w, "static/share/404.html");
}

// The virtual path of a real path inside a scope; nullopt when it lies outside.
std::optional<std::string> virtualPathIn(const std::string& scope, const std::string& real_path) {
  const std::string root = fileutils::CleanPath(scope.empty() ? "." : scope);
  const std::string path = fileutils::CleanPath(real_path);
  if (path == root) return std::string("/");
  if (root == ".") {
    if (path.front() == '/' || path == ".." || path.rfind("../", 0) == 0) return std::nullopt;
    return "/" + path;
  }
  const std::string prefix = root == "/" ? root : root + "/";
  if (path.rfind(prefix, 0) != 0) return std::nullopt;
  return "/" + path.substr(prefix.size());
}

}  // namespace

HandlerResult shareHandler(Context& ctx, ResponseWriter& w, Request& r) {
  // A NUL would cut the stored path short when the link is served, so no such path is shared:
  // like every other file operation, it names nothing.
  if (r.path.find('\0') != std::string::npos) return {404, {}};
  if (r.method == "GET") return shareGetHandler(ctx, w, r);
  if (r.method == "POST") return sharePostHandler(ctx, w, r);
  if (r.method == "DELETE") return shareDeleteHandler(ctx, w, r);
  return {501, {}};
}

HandlerResult sharePage(Context& ctx, ResponseWriter& w, Request& r) {
  Vantry& v = *ctx.Vantry;
  ShareStore& shares = *v.Store->Share;
  Result<ShareLink> link = shares.Get(r.path);
  if (!link.ok()) {
    if (link.status().code() == ErrNotExist) return notFoundPage(ctx, w);
    return {500, link.status()};
  }
  if (expired(*link)) {
    (void)shares.Delete(link->Hash);
    return notFoundPage(ctx, w);
  }
  if (link->Path.find('\0') != std::string::npos) return notFoundPage(ctx, w);
  Result<fileutils::FileInfo> info = fileutils::StatPath(link->Path);
  if (!info.ok()) {
    (void)shares.Delete(link->Hash);
    return {http::ErrorToHTTP(info.status(), false), info.status()};
  }

  auto file = std::make_shared<File>();
  file->Path = link->Path;
  file->Name = info->name;
  file->ModTime = Time::FromUnix(info->mtime_sec, info->mtime_nsec);
  file->Mode = info->mode;
  file->IsDir = info->is_dir();
  file->Size = info->size;

  // A link made by an account serves only what that account's rules allow today; a link from
  // before links named their maker is served whole.
  std::shared_ptr<const User> creator;
  if (link->UserID != 0) {
    Result<User> u = v.Store->Users->Get(link->UserID, v.NewFS);
    if (!u.ok()) {
      if (u.status().code() == ErrNotExist) return notFoundPage(ctx, w);
      return {500, u.status()};
    }
    std::optional<std::string> virtual_path = virtualPathIn(u->Scope, link->Path);
    if (!virtual_path || !u->Allowed(*virtual_path)) return notFoundPage(ctx, w);
    file->VirtualPath = *virtual_path;
    creator = std::make_shared<const User>(std::move(u).value());
  }

  const std::string dl = r.QueryValue("dl");
  if (!dl.empty() && dl != "0") {
    ctx.File = file;
    ctx.User = creator;
    return downloadHandler(ctx, w, r);
  }
  std::map<std::string, TemplateValue> file_data = {
      {"Name", file->Name}, {"IsDir", file->IsDir}, {"Path", file->Path}};
  w.headers().Set("Content-Type", "text/html; charset=utf-8");
  return renderTemplate(w, *v.Assets, "static/share/index.html",
                        TemplateValue::Record({{"BaseURL", v.RootURL()},
                                               {"File", TemplateValue::Record(file_data)}}));
}

}  // namespace vantry::api
