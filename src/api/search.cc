// The search WebSocket: one search text in, one JSON message per matching entry out.
#include <algorithm>
#include <string>

#include "api/routes.h"
#include "api/search_match.h"
#include "core/context.h"
#include "core/json.h"
#include "core/user.h"
#include "fileutils/fileutils.h"
#include "http/mime.h"
#include "http/websocket_upgrade.h"

namespace vantry::api {

namespace {

std::string resultMessage(bool is_dir, const std::string& path) {
  json::Writer w;
  w.Raw("{\"dir\":");
  w.Bool(is_dir);
  w.Raw(",\"path\":");
  w.String(path);
  w.Raw("}");
  return w.Take();
}

}  // namespace

HandlerResult search(Context& ctx, ResponseWriter& w, Request& r) {
  HandlerResult refused;
  std::unique_ptr<WebSocket> ws = http::UpgradeConnection(w, r, &refused);
  if (!ws) return refused;

  std::string text;
  while (text.empty()) {
    Result<std::string> message = ws->ReadMessage();
    if (!message.ok()) return {500, message.status()};
    text = std::move(message).value();
  }
  const SearchOptions options = ParseSearch(
      text, [](std::string_view ext) { return std::string(http::TypeByExtension(ext)); });

  std::string path = r.path;
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::string virtual_dir = fileutils::SlashClean(path);
  const User& user = *ctx.User;
  const std::string root = user.RealPath(virtual_dir);

  Status send_error;
  SearchWalk(
      root, virtual_dir, options,
      [&user](const std::string& virtual_path) { return user.Allowed(virtual_path); },
      [&](bool is_dir, const std::string& rel) {
        send_error = ws->WriteText(resultMessage(is_dir, rel));
        return send_error.ok();
      });
  if (!send_error.ok()) return {500, send_error};
  // The connection ends without a closing handshake when the socket goes.
  return {0, {}};
}

}  // namespace vantry::api
