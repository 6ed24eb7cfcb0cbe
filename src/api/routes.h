// The API handlers that live in their own area files (changes, downloads, checksums, share links,
// settings, users, the two WebSockets). The router (router.cc) dispatches to them by router word;
// each group is defined in the file named beside it.
#pragma once

#include "api/api.h"

namespace vantry::api {

// resource_change.cc: PUT (save), POST (create or upload), PATCH (move or copy), DELETE of
// "/api/resource". The request's path is already cleaned (sanitizeURL).
HandlerResult resourcePutHandler(Context& ctx, ResponseWriter& w, Request& r);
HandlerResult resourcePostHandler(Context& ctx, ResponseWriter& w, Request& r);
HandlerResult resourcePatchHandler(Context& ctx, ResponseWriter& w, Request& r);
HandlerResult resourceDeleteHandler(Context& ctx, ResponseWriter& w, Request& r);

// download.cc: "/api/download"; File of the Context is already set.
HandlerResult downloadHandler(Context& ctx, ResponseWriter& w, Request& r);

// checksum.cc: "/api/checksum"; File of the Context is already set.
HandlerResult checksumHandler(Context& ctx, ResponseWriter& w, Request& r);

// share.cc: "/api/share" (shareHandler) and the public page "/share/<hash>" (sharePage, whose
// request path is the hash alone; no user is set).
HandlerResult shareHandler(Context& ctx, ResponseWriter& w, Request& r);
HandlerResult sharePage(Context& ctx, ResponseWriter& w, Request& r);

// settings.cc: "/api/settings".
HandlerResult settingsHandler(Context& ctx, ResponseWriter& w, Request& r);

// users.cc: "/api/users".
HandlerResult usersHandler(Context& ctx, ResponseWriter& w, Request& r);

// command.cc: "/api/command" (WebSocket).
HandlerResult command(Context& ctx, ResponseWriter& w, Request& r);

// search.cc: "/api/search" (WebSocket).
HandlerResult search(Context& ctx, ResponseWriter& w, Request& r);

}  // namespace vantry::api
