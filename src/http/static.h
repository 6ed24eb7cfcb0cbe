// The static file server over the asset box: files with their content type, Last-Modified and
// conditional and range requests; directories as their index.html or a list of links; the
// canonical redirects for index.html and trailing slashes.
#pragma once

#include "http/handler.h"

namespace vantry {
class AssetBox;
}

namespace vantry::http {

// Answers the request for r.path (the whole path, leading slash included) from the box.
// Writes the whole answer.
void ServeStatic(const AssetBox& box, ResponseWriter& w, const Request& r);

// Writes a plain-text error answer: "<text>\n" with "X-Content-Type-Options: nosniff".
void PlainError(ResponseWriter& w, std::string_view text, int status);

}  // namespace vantry::http
