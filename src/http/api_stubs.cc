// Stand-ins for the API handlers whose area file is not part of the build yet (see api_routes.h).
#include "http/api_routes.h"

namespace vantry::http {
namespace {
// Every stub below answers with this pair, so a route whose handler is absent still links and
// reports 501. The attribute is needed because once all the macros are defined nothing calls this
// function, and an unused function in an unnamed namespace draws a warning.
[[maybe_unused]] HandlerResult notBuilt() { return {501, Status::Error("handler not built")}; }
}  // namespace

#ifndef VANTRY_HTTP_HAVE_RESOURCE_CHANGE
// One macro removes all four definitions together. The file that defines it has to supply all four
// handlers, or calls to the rest fail at link time; supplying one without the macro defines it
// twice.
HandlerResult resourcePutHandler(Context&, ResponseWriter&, Request&) { return notBuilt(); }
HandlerResult resourcePostHandler(Context&, ResponseWriter&, Request&) { return notBuilt(); }
HandlerResult resourcePatchHandler(Context&, ResponseWriter&, Request&) { return notBuilt(); }
HandlerResult resourceDeleteHandler(Context&, ResponseWriter&, Request&) { return notBuilt(); }
#endif
#ifndef VANTRY_HTTP_HAVE_DOWNLOAD
HandlerResult downloadHandler(Context&, ResponseWriter&, Request&) { return notBuilt(); }
#endif
#ifndef VANTRY_HTTP_HAVE_CHECKSUM
HandlerResult checksumHandler(Context&, ResponseWriter&, Request&) { return notBuilt(); }
#endif
#ifndef VANTRY_HTTP_HAVE_SHARE
// The share API and the share page leave together under one macro.
HandlerResult shareHandler(Context&, ResponseWriter&, Request&) { return notBuilt(); }
HandlerResult sharePage(Context&, ResponseWriter&, Request&) { return notBuilt(); }
#endif
#ifndef VANTRY_HTTP_HAVE_SETTINGS
HandlerResult settingsHandler(Context&, ResponseWriter&, Request&) { return notBuilt(); }
#endif
#ifndef VANTRY_HTTP_HAVE_USERS
HandlerResult usersHandler(Context&, ResponseWriter&, Request&) { return notBuilt(); }
#endif
#ifndef VANTRY_HTTP_HAVE_COMMAND
HandlerResult command(Context&, ResponseWriter&, Request&) { return notBuilt(); }
#endif
#ifndef VANTRY_HTTP_HAVE_SEARCH
HandlerResult search(Context&, ResponseWriter&, Request&) { return notBuilt(); }
#endif

}  // namespace vantry::http
