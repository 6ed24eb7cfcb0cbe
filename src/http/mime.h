// Media types by file extension: the one table that type detection, search and the file server
// read. The content sniffer, for names whose extension is unknown, is in http/sniff.h.
//
// The table is built once, on first use, from a built-in list and then the system's media-type
// files (shared-mime-info globs, mime.types); the built-in entries win, so every file of the
// browser application gets the same type on every system. Both functions may be called from any
// thread; the texts they answer are static and live for the process.
#pragma once

#include <string_view>

namespace vantry::http {

// The extension of a name or of a path's last element: from its last ".", dot included; empty
// without one. Points into name.
std::string_view ExtensionOf(std::string_view name);

// The media type registered for an extension given with its dot (".jpg"), looked up as written
// and then in lower case; empty when none is registered.
std::string_view TypeByExtension(std::string_view extension);

}  // namespace vantry::http
