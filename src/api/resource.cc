// "/api/resource": the method dispatch and the read side (listings, editor and preview
// documents, the sort cookies).
#include <memory>

#include "api/api.h"
#include "api/routes.h"
#include "core/context.h"
#include "core/file.h"
#include "core/user.h"
#include "core/vantry.h"

namespace vantry::api {
namespace {

// Max-Age counts seconds: 365 * 24 * 3600 = 31536000, a year of 365 days.
constexpr int kSortCookieMaxAge = 31536000;

// A cookie path never carries what would end or extend the attribute.
std::string cookiePathText(std::string_view p) {
  std::string out;
  for (char c : p) {
    const unsigned char u = static_cast<unsigned char>(c);
    // The unsigned copy matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would
    // be negative and fail the 0x20 test. "/a;b" comes out as "/ab".
    if (u >= 0x20 && u != 0x7f && c != ';') out.push_back(c);
  }
  return out;
}

// Name and value go in unescaped, so callers must pass harmless words; handleSortOrder passes just
// those it has compared with fixed ones.
void setCookie(ResponseWriter& w, const Request& r, std::string_view name, std::string_view value,
               std::string_view path) {
  std::string line = std::string(name) + "=" + std::string(value) +
                     "; Path=" + cookiePathText(path) +
                     "; Max-Age=" + std::to_string(kSortCookieMaxAge);
  if (r.tls) line += "; Secure";
  // Add, not Set: a listing may send both a "sort" and an "order" cookie, each on its own header
  // line.
  w.headers().Add("Set-Cookie", line);
}

}  // namespace

// The query wins over the cookie, and the cookie over the defaults "name" and "asc". Only known
// words are stored in a cookie, but an unknown one is still returned: sort=foo yields "foo" and
// sets no "sort" cookie.
std::pair<std::string, std::string> handleSortOrder(ResponseWriter& w, const Request& r,
                                                    std::string_view cookie_path) {
  std::string sort = r.QueryValue("sort");
  std::string order = r.QueryValue("order");
  if (sort.empty()) sort = r.Cookie("sort").value_or("name");
  if (sort == "name" || sort == "size") setCookie(w, r, "sort", sort, cookie_path);
  if (order.empty()) order = r.Cookie("order").value_or("asc");
  if (order == "asc" || order == "desc") setCookie(w, r, "order", order, cookie_path);
  return {sort, order};
}

HandlerResult resourceHandler(Context& ctx, ResponseWriter& w, Request& r) {
  // Cleaned before dispatch, with a trailing "/" kept, because the POST and PUT side reads that
  // slash as "this is a directory".
  r.path = sanitizeURL(r.path);
  if (r.method == "GET") return resourceGetHandler(ctx, w, r);
  if (r.method == "PUT") return resourcePutHandler(ctx, w, r);
  if (r.method == "POST") return resourcePostHandler(ctx, w, r);
  if (r.method == "PATCH") return resourcePatchHandler(ctx, w, r);
  if (r.method == "DELETE") return resourceDeleteHandler(ctx, w, r);
  return {501, {}};
}

HandlerResult resourceGetHandler(Context& ctx, ResponseWriter& w, Request& r) {
  auto file = std::make_shared<File>();
  if (Status s = GetInfo(r.path, *ctx.User, *file); !s.ok())
    return {http::ErrorToHTTP(s, false), s};
  if (file->IsDir) {
    if (r.path.empty() || r.path.back() != '/') r.path += '/';
    // listingHandler takes its file from ctx.File, so this must happen before the call.
    ctx.File = std::move(file);
    return listingHandler(ctx, w, r);
  }
  // A file that vanished since the stat is gone (410), not missing.
  if (Status s = file->GetFileType(true); !s.ok()) return {http::ErrorToHTTP(s, true), s};
  // The editor needs both an editable file and an account that may edit; otherwise the same file
  // is shown as a preview.
  if (file->CanBeEdited() && ctx.User->AllowEdit) {
    file->Kind = "editor";
    if (Status s = file->GetEditor(); !s.ok()) return {500, s};
  } else {
    file->Kind = "preview";
  }
  return renderJSON(w, *file);
}

// Expects ctx.File to be set. The listing is read first, then given its sort words, and sorted
// last, so that ApplySort finds both in place.
HandlerResult listingHandler(Context& ctx, ResponseWriter& w, Request& r) {
  File& file = *ctx.File;
  file.Kind = "listing";
  if (Status s = file.GetListing(*ctx.User); !s.ok()) return {http::ErrorToHTTP(s, true), s};
  std::string cookie_path = ctx.Vantry->RootURL();
  // An empty root would leave the cookie's Path attribute blank, so "/" stands in for it.
  if (cookie_path.empty()) cookie_path = "/";
  auto [sort, order] = handleSortOrder(w, r, cookie_path);
  if (file.Listing) {
    file.Listing->Sort = std::move(sort);
    file.Listing->Order = std::move(order);
  }
  file.ApplySort();
  return renderJSON(w, file);
}

}  // namespace vantry::api
