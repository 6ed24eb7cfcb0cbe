// The WebSocket handshake of the command console and the search: the request's checks, in a
// fixed order, before the connection is taken over.
#pragma once

#include <memory>

#include "http/handler.h"

namespace vantry::http {

// Checks the upgrade request and takes the connection over. On a refusal the answer (status,
// reason phrase as plain text, "Sec-Websocket-Version: 13") is written, *refused says what to
// return to the router (status 0 and the reason as the error, which is only logged), and the
// result is null.
std::unique_ptr<WebSocket> UpgradeConnection(ResponseWriter& w, Request& r, HandlerResult* refused);

// The first check the request fails, as (status, reason); status 0 when it passes them all.
std::pair<int, std::string> CheckWebSocketHandshake(const Request& r);

}  // namespace vantry::http
