/*
 * Decides whether a request may become a WebSocket and, if so, has the writer take the connection
 * over. The check only reads the request and returns its first failure as a pair; the upgrade step
 * turns that pair, or a failed takeover, into a plain-text error response. In the check's result
 * status 0 means passed, while in *refused it means that nothing is left to answer.
 */
#include "http/websocket_upgrade.h"

#include <string>
#include <string_view>
#include <utility>

#include "base/strings.h"

namespace vantry::http {

namespace {

// Whether any value of the header, read as a comma-separated token list, holds token.
bool headerHasToken(const Request& r, std::string_view name, std::string_view token) {
  for (const std::string& element : r.headers.List(name)) {
    if (EqualFold(element, token)) return true;
  }
  return false;
}

// The authority of an origin URL ("https://host:8080/x" gives "host:8080"), without user
// information; nullopt when the text is no absolute URL.
std::optional<std::string> originHost(std::string_view origin) {
  const size_t colon = origin.find("://");
  // An Origin of "null" ends here, and the handshake check answers a missing host with 403.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (char c : origin.substr(0, colon)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  std::string_view rest = origin.substr(colon + 3);
  // The cut must come before the search for '@': in "one/@two" the '@' belongs to the path, and
  // the host is "one".
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  for (char c : rest) {
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f) return std::nullopt;
  }
  return std::string(rest);
}

}  // namespace

std::pair<int, std::string> CheckWebSocketHandshake(const Request& r) {
  constexpr std::string_view kPrefix =
      "websocket: the client is not using the websocket protocol: ";
  if (!headerHasToken(r, "Connection", "upgrade")) {
    return {400, std::string(kPrefix) + "'upgrade' token not found in 'Connection' header"};
  }
  if (!headerHasToken(r, "Upgrade", "websocket")) {
    return {400, std::string(kPrefix) + "'websocket' token not found in 'Upgrade' header"};
  }
  if (r.method != "GET")
    return {405,
            "websocket: the client is not using the websocket protocol: request method is not GET"};
  if (!headerHasToken(r, "Sec-Websocket-Version", "13")) {
    return {400, "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header"};
  }
  // A request without an Origin passes, as clients other than browsers often send none. The
  // comparison ignores case but includes the port, so an origin on "host:8080" does not match a
  // Host of "host"; the scheme is not compared.
  if (std::optional<std::string> origin = r.headers.Find("Origin")) {
    std::optional<std::string> host = originHost(*origin);
    if (!host || !EqualFold(*host, r.Header("Host"))) {
      return {403, "websocket: request origin not allowed by Upgrader.CheckOrigin"};
    }
  }
  if (r.Header("Sec-Websocket-Key").empty()) {
    return {400,
            "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header is missing or blank"};
  }
  return {0, ""};
}

std::unique_ptr<WebSocket> UpgradeConnection(ResponseWriter& w, Request& r,
                                             HandlerResult* refused) {
  auto [status, reason] = CheckWebSocketHandshake(r);
  if (status == 0) {
    Result<std::unique_ptr<WebSocket>> ws = w.UpgradeWebSocket();
    if (ws.ok()) return std::move(ws).value();
    if (w.header_written()) {
      // The transport failed after it took the connection: nobody is left to answer.
      *refused = {0, ws.status()};
      return nullptr;
    }
    // No header is out yet, so a failed takeover can still be answered like a failed check.
    status = 400;
    reason = ws.status().message();
  }
  // The headers must be set before WriteHeader. The body holds only the status text; the detailed
  // reason reaches the caller through *refused.
  w.headers().Set("Content-Type", "text/plain; charset=utf-8");
  w.headers().Set("X-Content-Type-Options", "nosniff");
  w.headers().Set("Sec-Websocket-Version", "13");
  w.WriteHeader(status);
  (void)w.Write(std::string(StatusText(status)) + "\n");
  *refused = {0, Status::Error(reason)};
  return nullptr;
}

}  // namespace vantry::http
