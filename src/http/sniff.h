// The content sniffer: the media type of a content from its first bytes, as web browsers sniff a
// resource whose type is unknown (the WHATWG MIME Sniffing standard's pattern tables). Type
// detection, the download of a file and the file server all name types with it, so that they
// never disagree. A pure function: any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantry::http {

// How many leading bytes of a content DetectContentType looks at.
inline constexpr size_t kSniffLen = 512;

// The media type of content, from its first kSniffLen bytes (the rest is not looked at). In this
// order: HTML (a known tag after blanks), XML, PDF, PostScript, a byte-order mark; images; audio
// and video (an MP4 only when its "ftyp" box names an mp4 brand, a WebM only when its header
// names the doctype "webm"); fonts; archives; WebAssembly. Else "text/plain; charset=utf-8" when
// no byte is a binary control byte (also for no bytes at all), and "application/octet-stream"
// otherwise. Text types carry their charset ("text/html; charset=utf-8"). The text answered is
// static.
std::string_view DetectContentType(std::string_view data);

}  // namespace vantry::http
