// Content types: by file extension, and by looking at the first bytes of a content.
#pragma once

#include <string>
#include <string_view>

namespace vantry::http {

// The type of a content from its first (up to 512) bytes, "application/octet-stream" when
// nothing more precise fits. Text types carry "; charset=utf-8".
std::string DetectContentType(std::string_view data);

// The type for a file name's extension (".css" -> "text/css; charset=utf-8"), or "" when the
// extension is unknown.
std::string TypeByExtension(std::string_view name);

}  // namespace vantry::http
