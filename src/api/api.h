// The API of the system: the one request handler made from the central object, the routing
// steps, and the small functions every handler uses (JSON and page rendering, path splitting and
// cleaning). Error kinds become statuses in the transport (ErrorToHTTP, http/handler.h).
//
// Every handler runs in the thread of its request and returns a HandlerResult (handler.h): a
// status of 400 or more is answered by the request function with the reason phrase, and the
// error is only logged.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/status.h"
#include "core/json.h"
#include "http/handler.h"
#include "http/template.h"

namespace vantry {
class Vantry;
class AssetBox;
struct Context;
}  // namespace vantry

namespace vantry::api {

// The transport's types, by their short names in every handler.
using http::HandlerResult;
using http::Headers;
using http::Request;
using http::RequestHandler;
using http::ResponseWriter;
using http::TemplateValue;
using http::WebSocket;

// An API handler: the request's Context (the central object, the acting account, the file of
// the path) beside the transport's request and answer.
using HandlerFunc = HandlerResult (*)(Context& ctx, ResponseWriter& w, Request& r);

// The request handler that the server calls once per request. Keeps v (never copied); v must
// outlive every request.
RequestHandler Handler(Vantry* v);

// The routing steps (router.cc). serve rewrites r.path as it strips prefixes.
HandlerResult serve(Context& ctx, ResponseWriter& w, Request& r);
HandlerResult staticHandler(Context& ctx, ResponseWriter& w, Request& r);
HandlerResult apiHandler(Context& ctx, ResponseWriter& w, Request& r);

// ("", "") for "", else the router word and the rest: "/resource/a/b" gives ("resource", "/a/b"),
// "/users/" gives ("users", "/"), "/users" gives ("", "users").
std::pair<std::string, std::string> splitURL(std::string_view path);
// Whether path begins with prefix, without regard to case.
bool matchURL(std::string_view path, std::string_view prefix);
// The path cleaned as a rooted path (".." never above "/"), a trailing "/" kept when the path
// had one and the result is not "/".
std::string sanitizeURL(std::string_view path);

// Writes already-encoded JSON as the whole answer with "application/json; charset=utf-8";
// 0, or 500 with the write error.
HandlerResult writeJSON(ResponseWriter& w, std::string_view encoded);
// Encodes value with the system's one JSON codec and writes it (see writeJSON).
template <typename T>
HandlerResult renderJSON(ResponseWriter& w, const T& value) {
  return writeJSON(w, json::Encode(value));
}

// The page data of the templates, read afresh from v: BaseURL, NoAuth, Version, CSS (trusted
// style text), ReCaptcha, ReCaptchaKey, StaticGen (the generator's name or "").
std::map<std::string, TemplateValue> PageData(const Vantry& v);
// The content type of a rendered template by its name's extension, "; charset=utf-8" added.
std::string TemplateContentType(std::string_view name);
// Renders the template asset name of the box with data into the answer; 0, or 500 with the
// error when the asset is missing or the template fails.
HandlerResult renderTemplate(ResponseWriter& w, const AssetBox& box, std::string_view name,
                             const TemplateValue& data);
// renderTemplate with the page data of the Context's Vantry.
HandlerResult renderFile(Context& ctx, ResponseWriter& w, std::string_view name);

// Sign-in ("/api/auth/get") and renewal ("/api/auth/renew").
HandlerResult authHandler(Context& ctx, ResponseWriter& w, Request& r);
HandlerResult renewAuthHandler(Context& ctx, ResponseWriter& w, Request& r);
// Authenticates r; on success sets ctx.User to the acting account and answers true.
bool validateAuth(Context& ctx, const Request& r);
// Signs and writes the token of ctx.User (password blanked); 0, or 500 when signing fails.
HandlerResult printToken(Context& ctx, ResponseWriter& w);
// The token of a request: the "Authorization" value (a "Bearer " prefix in any case dropped)
// when it holds exactly two dots, else the first "auth" cookie.
Result<std::string> ExtractToken(const Request& r);

// "/api/resource": cleans the path and dispatches on the method.
HandlerResult resourceHandler(Context& ctx, ResponseWriter& w, Request& r);
HandlerResult resourceGetHandler(Context& ctx, ResponseWriter& w, Request& r);
// Answers the directory in ctx.File as a listing.
HandlerResult listingHandler(Context& ctx, ResponseWriter& w, Request& r);
// The sort field and order for a listing from the query, else the cookies, else "name"/"asc";
// writes the cookies for "name", "size", "asc" and "desc".
std::pair<std::string, std::string> handleSortOrder(ResponseWriter& w, const Request& r,
                                                    std::string_view cookie_path);

}  // namespace vantry::api
