// "/api/checksum": the hexadecimal digest of one file.
#include "api/routes.h"
#include "core/context.h"
#include "core/file.h"

namespace vantry::api {

HandlerResult checksumHandler(Context& ctx, ResponseWriter& w, Request& r) {
  Result<std::string> digest = ctx.File->Checksum(r.QueryValue("algo"));
  if (!digest.ok()) {
    return {digest.status().code() == ErrInvalidOption ? 400 : 500, digest.status()};
  }
  if (Status s = w.Write(*digest); !s.ok()) return {0, s};
  return {0, {}};
}

}  // namespace vantry::api
