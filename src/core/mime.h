// Media types: the type registered for a file extension, and the type sniffed from the first
// bytes of a file's content.
//
// The extension table is built once, on first use, from a built-in list and then the system's
// media-type files (shared-mime-info globs, mime.types); the built-in entries win. Both functions
// may be called from any thread; the texts they answer are static and live for the process.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantry {

// The media type registered for an extension given with its dot (".jpg"), looked up as written
// and then in lower case; empty when none is registered.
std::string_view TypeByExtension(std::string_view extension);

// How many leading bytes of a file DetectContentType looks at.
inline constexpr size_t kSniffLen = 512;

// The media type of content, from its first kSniffLen bytes, following the content sniffing of
// web browsers: HTML, XML, PDF, PostScript, byte-order marks, images, audio and video, fonts and
// archives by their signatures; else "text/plain; charset=utf-8" when no byte is binary (also for
// no bytes at all) and "application/octet-stream" otherwise.
std::string_view DetectContentType(std::string_view data);

}  // namespace vantry
