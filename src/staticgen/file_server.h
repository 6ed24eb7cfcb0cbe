// A static file server over one directory of the server, for the preview of a built site.
#pragma once

#include <string>

#include "http/handler.h"

namespace vantry::staticgen {

// Answers the request for path (below root; "" stands for "/") and writes the whole answer:
// a path ending in "/index.html" is redirected to "./"; a directory without a trailing slash to
// its name with one, a file with a trailing slash to "../" and its name; a directory is answered
// with its index.html or else an HTML list of its entries sorted by name; a file with its bytes,
// its content type by extension (else sniffed), "Last-Modified" from the file, 304 for a
// satisfied "If-Modified-Since", and a single byte range as 206 (416 when it cannot be met).
// Missing paths give "404 page not found", unreadable ones "403 Forbidden", other failures
// "500 Internal Server Error", each as plain text.
void ServeDirectory(const std::string& root, const std::string& path, http::ResponseWriter& w,
                    const http::Request& r);

}  // namespace vantry::staticgen
