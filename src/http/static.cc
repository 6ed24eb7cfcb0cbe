/*
 * Answers a request path from an AssetBox with a file, byte ranges of it, a directory's index or
 * link list, a redirect or an error. ServeStatic cleans the path, settles the redirects and opens
 * the file for serveContent, which goes through the dates, the content type and the ranges in that
 * order before it sends a body. Headers are set before the status and the status comes before the
 * body, so seeks and the reading of several ranges are done first, while a 500 can still be
 * answered. One modification time, the box's, serves for files and directories alike.
 */
#include "http/static.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "base/random.h"
#include "base/strings.h"
#include "base/time.h"
#include "http/asset_box.h"
#include "http/sniff.h"

namespace vantry::http {

// Callers must not have written a status yet; headers they set earlier, such as Content-Range for
// a 416, go out with the error.
void PlainError(ResponseWriter& w, std::string_view text, int status) {
  w.headers().Set("Content-Type", "text/plain; charset=utf-8");
  w.headers().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  (void)w.Write(std::string(text) + "\n");
}

namespace {

// A range already cut to the file: parseRanges keeps start + length within the size, so later code
// needs no bounds check. The last byte, as Content-Range names it, is start + length - 1: start 20
// and length 5 end at byte 24.
struct Range {
  int64_t start = 0;
  int64_t length = 0;
};

// Cleans a rooted path lexically, as the file server sees it.
std::string cleanPath(std::string_view p) {
  // The parts are views into p, which has to live until they are joined below.
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    const size_t slash = p.find('/', i);
    std::string_view part =
        p.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    if (part == "..") {
      // At the root ".." has nothing to remove and is dropped, so no path climbs above "/":
      // "/a/../../b//c/" becomes "/b/c".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  // Apart from the root no result ends in a slash, which is why ServeStatic looks for a trailing
  // slash in the path before cleaning.
  return out.empty() ? "/" : out;
}

// The last part of a path: "/docs/img/" gives "img". Trailing slashes go first, or the part after
// the last one would be empty; the root gives an empty string.
std::string baseOf(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// The target is relative to the requested URL, so no host or prefix is needed. raw_query comes
// without its "?": "docs/" with the query "v=2" becomes "docs/?v=2".
void localRedirect(ResponseWriter& w, const Request& r, std::string target) {
  if (!r.raw_query.empty()) target += "?" + r.raw_query;
  w.headers().Set("Location", target);
  w.WriteHeader(301);
}

// Both quotes are replaced because dirList puts the result inside a quoted href as well as between
// tags.
std::string htmlReplace(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Percent-encodes a name for a link. "/" stays, since dirList ends directory names with it; "?",
// "#" and "%" are encoded, or a browser would read them as a query, a fragment or an escape: "a
// b#1.txt" becomes "a%20b%231.txt".
std::string pathEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes above 0x7F are valid arguments for isalnum and c >> 4 stays within 0
  // to 15.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/' || c == '$' ||
        c == '&' || c == '+' || c == ',' || c == ':' || c == ';' || c == '=' || c == '@' ||
        c == '!' || c == '\'' || c == '(' || c == ')' || c == '*') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Parses "bytes=0-9,20-" against a size. nullopt: the header is malformed or no range can be
// satisfied (answered 416); an empty list: there is nothing to honour.
std::optional<std::vector<Range>> parseRanges(std::string_view spec, int64_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  if (spec.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  spec.remove_prefix(kPrefix.size());
  std::vector<Range> out;
  bool any_overlap = false;
  // With an empty list the loop runs once more after the spec is used up, finds an empty part and
  // breaks. So "bytes=" ends as an empty list, and "bytes=900-" on 500 bytes gets to the
  // any_overlap check.
  while (!spec.empty() || out.empty()) {
    const size_t comma = spec.find(',');
    std::string part(Trim(spec.substr(0, comma), " \t"));
    spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
    if (part.empty()) {
      if (spec.empty()) break;
      continue;
    }
    const size_t dash = part.find('-');
    if (dash == std::string::npos) return std::nullopt;
    const std::string a = part.substr(0, dash), b = part.substr(dash + 1);
    auto number = [](const std::string& s) -> std::optional<int64_t> {
      // At most 18 digits, so that stoll cannot overflow an int64_t; a longer number counts as
      // malformed.
      if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
      return std::stoll(s);
    };
    Range rg;
    if (a.empty()) {
      // The last n bytes.
      auto n = number(b);
      if (!n) return std::nullopt;
      // "-0" asks for no bytes. It does not set any_overlap, so alone it gives an empty list and
      // the whole file is sent.
      if (*n == 0) continue;
      // Of 100 bytes "-30" gives start 70 and length 30; "-500" is cut to start 0 and length 100.
      rg.start = std::max<int64_t>(0, size - *n);
      rg.length = size - rg.start;
    } else {
      auto start = number(a);
      if (!start) return std::nullopt;
      if (*start >= size) {
        any_overlap = true;  // remembered: an all-unsatisfiable list answers 416
        continue;
      }
      rg.start = *start;
      if (b.empty()) {
        rg.length = size - rg.start;
      } else {
        auto end = number(b);
        if (!end || *end < *start) return std::nullopt;
        // The end is inclusive and cut to the last byte: "90-200" of 100 bytes gives min(200, 99)
        // - 90 + 1 = 10.
        rg.length = std::min(*end, size - 1) - rg.start + 1;
      }
    }
    out.push_back(rg);
    if (spec.empty()) break;
  }
  // One range that can be met is enough: "0-4,900-" of 500 bytes is answered with the first alone.
  if (out.empty() && any_overlap) return std::nullopt;
  return out;
}

// The next length bytes of the file, written on in pieces of a bounded buffer.
void copyBody(ResponseWriter& w, AssetReader& file, int64_t length) {
  // The caller has placed the reader at the first byte to send. A zero length gives an empty
  // buffer and no read.
  std::string buf(static_cast<size_t>(std::min<int64_t>(length, 32 * 1024)), '\0');
  while (length > 0) {
    Result<size_t> got =
        file.Read(buf.data(), static_cast<size_t>(std::min<int64_t>(length, buf.size())));
    if (!got.ok() || *got == 0) return;  // the answer falls short of its length and is cut off
    if (!w.Write(std::string_view(buf.data(), *got)).ok()) return;
    length -= static_cast<int64_t>(*got);
  }
}

// The bytes of each range, in the ranges' order, read in one pass through the file in the order
// of their starts: a gzipped file is inflated once however the ranges are ordered or overlap
// (going back for each would let one request inflate the file hundreds of times).
Result<std::vector<std::string>> readRanges(AssetReader& file, const std::vector<Range>& ranges) {
  // Indexes into ranges, so that reading goes by start while parts keeps the order the client
  // asked in.
  std::vector<size_t> order(ranges.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return ranges[a].start < ranges[b].start; });
  std::vector<std::string> parts(ranges.size());
  int64_t pos = 0;      // the reader's position: one past the furthest byte read so far
  size_t furthest = 0;  // the part that holds the bytes just before pos
  for (size_t i : order) {
    const Range& rg = ranges[i];
    std::string& part = parts[i];
    part.resize(static_cast<size_t>(rg.length));
    int64_t have = 0;
    if (rg.start < pos) {
      // Sorted by start, so the part that reaches pos holds all of [rg.start, pos).
      have = std::min(rg.length, pos - rg.start);
      const Range& held = ranges[furthest];
      // For ranges 10-19 and 0-14 the second is read first and pos is 15. The other then copies 5
      // bytes from offset 10 of that part and reads only bytes 15 to 19, with no seek, as the
      // reader already stands at pos.
      std::memcpy(part.data(), parts[furthest].data() + (rg.start - held.start),
                  static_cast<size_t>(have));
    } else if (Status s = file.Seek(rg.start); !s.ok()) {
      return s;
    }
    if (have < rg.length) {
      Result<size_t> got = file.Read(part.data() + have, static_cast<size_t>(rg.length - have));
      if (!got.ok()) return got.status();
      if (static_cast<int64_t>(*got) != rg.length - have)
        return Status::Error("asset: file ended before its size");
      // Only a read moves pos. A range lying wholly in bytes already read leaves furthest alone,
      // since its part may end before pos and could not serve the next copy.
      pos = rg.start + rg.length;
      furthest = i;
    }
  }
  return parts;
}

// Expects the reader at byte 0 and mod_time in seconds of Unix time. name only serves to find the
// content type.
void serveContent(ResponseWriter& w, const Request& r, std::string_view name, AssetReader& file,
                  int64_t mod_time) {
  w.headers().Set("Last-Modified", FormatHTTPDate(mod_time));
  // Conditional requests against the one modification time, in whole seconds.
  if (auto ius = r.headers.Find("If-Unmodified-Since")) {
    // A date that does not parse leaves t empty, and the condition is then ignored.
    auto t = ParseHTTPDate(*ius);
    if (t && mod_time > *t) {
      w.WriteHeader(412);
      return;
    }
  }
  // In HTTP If-None-Match overrides If-Modified-Since. No entity tag is compared here, so a
  // request that has one gets the content and no 304.
  if (auto ims = r.headers.Find("If-Modified-Since"); ims && !r.headers.Has("If-None-Match")) {
    auto t = ParseHTTPDate(*ims);
    if (t && mod_time <= *t) {
      w.headers().Remove("Content-Type");
      w.headers().Remove("Content-Length");
      w.WriteHeader(304);
      return;
    }
  }
  std::string ctype = TypeByExtension(name);
  if (ctype.empty()) {
    // As many bytes as DetectContentType looks at (kSniffLen). The Seek(0) below undoes this read,
    // or copyBody would send a body without its beginning.
    std::string head(512, '\0');
    Result<size_t> got = file.Read(head.data(), head.size());
    if (!got.ok() || !file.Seek(0).ok()) {
      PlainError(w, "500 Internal Server Error", 500);
      return;
    }
    // Zero bytes left behind a short file would count as binary data and turn a small text into
    // application/octet-stream.
    head.resize(*got);
    ctype = DetectContentType(head);
  }
  w.headers().Set("Content-Type", ctype);
  w.headers().Set("Accept-Ranges", "bytes");

  const int64_t size = file.Size();
  std::string range_spec = r.Header("Range");
  if (!range_spec.empty()) {
    // A stale If-Range means the client's copy changed: send it whole.
    if (auto ir = r.headers.Find("If-Range")) {
      auto t = ParseHTTPDate(*ir);
      // Only the exact date keeps the range; a value that is no date, such as an entity tag, also
      // gets the whole file.
      if (!t || *t != mod_time) range_spec.clear();
    }
  }
  if (range_spec.empty()) {
    w.headers().Set("Content-Length", std::to_string(size));
    w.WriteHeader(200);
    copyBody(w, file, size);
    return;
  }
  std::optional<std::vector<Range>> ranges = parseRanges(range_spec, size);
  if (!ranges) {
    w.headers().Set("Content-Range", "bytes */" + std::to_string(size));
    PlainError(w, "invalid range: failed to overlap", 416);
    return;
  }
  // The comparison with size also bounds memory, as readRanges holds its parts all at once:
  // "0-,0-" of 100 bytes adds up to 200 and is answered with the whole file from copyBody's
  // buffer.
  int64_t total = 0;
  for (const Range& rg : *ranges) total += rg.length;
  if (ranges->empty() || total > size) {
    // Nothing to honour, or more asked than the whole: the whole is cheaper.
    w.headers().Set("Content-Length", std::to_string(size));
    w.WriteHeader(200);
    copyBody(w, file, size);
    return;
  }
  if (ranges->size() == 1) {
    const Range& rg = ranges->front();
    if (!file.Seek(rg.start).ok()) {
      PlainError(w, "500 Internal Server Error", 500);
      return;
    }
    w.headers().Set("Content-Range", "bytes " + std::to_string(rg.start) + "-" +
                                         std::to_string(rg.start + rg.length - 1) + "/" +
                                         std::to_string(size));
    w.headers().Set("Content-Length", std::to_string(rg.length));
    w.WriteHeader(206);
    copyBody(w, file, rg.length);
    return;
  }
  Result<std::vector<uint8_t>> rnd = GenerateRandomBytes(15);
  if (!rnd.ok()) {
    PlainError(w, "500 Internal Server Error", 500);
    return;
  }
  std::string boundary;
  // Two hex digits and the terminating NUL; the 15 random bytes make a boundary of 30 characters.
  char hex[3];
  for (unsigned char c : *rnd) {
    std::snprintf(hex, sizeof hex, "%02x", c);
    boundary += hex;
  }
  Result<std::vector<std::string>> parts = readRanges(file, *ranges);
  if (!parts.ok()) {
    PlainError(w, "500 Internal Server Error", 500);
    return;
  }
  // Built whole before sending, because Content-Length also counts the boundaries and part
  // headers. ctype moves into the parts, as the answer itself becomes multipart/byteranges.
  std::string body;
  for (size_t i = 0; i < ranges->size(); ++i) {
    const Range& rg = (*ranges)[i];
    body += "\r\n--" + boundary + "\r\n";
    body += "Content-Range: bytes " + std::to_string(rg.start) + "-" +
            std::to_string(rg.start + rg.length - 1) + "/" + std::to_string(size) + "\r\n";
    body += "Content-Type: " + ctype + "\r\n\r\n";
    body += (*parts)[i];
  }
  body += "\r\n--" + boundary + "--\r\n";
  w.headers().Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  w.headers().Set("Content-Length", std::to_string(body.size()));
  w.WriteHeader(206);
  (void)w.Write(body);
}

void dirList(ResponseWriter& w, std::vector<AssetInfo> entries) {
  // Sorted by the bare name, so "yaml" comes before "yaml-frontmatter" although "-" < "/".
  std::sort(entries.begin(), entries.end(),
            [](const AssetInfo& a, const AssetInfo& b) { return a.name < b.name; });
  std::vector<std::string> names;
  // The slash makes a directory's link lead straight to its final URL, without the redirect in
  // ServeStatic.
  for (const AssetInfo& e : entries) names.push_back(e.is_dir ? e.name + "/" : e.name);
  std::string body = "<pre>\n";
  for (const std::string& n : names) {
    // pathEscape comes first and leaves "&" and "'" as they are, so its result still needs
    // htmlReplace inside the attribute.
    body += "<a href=\"" + htmlReplace(pathEscape(n)) + "\">" + htmlReplace(n) + "</a>\n";
  }
  body += "</pre>\n";
  w.headers().Set("Content-Type", "text/html; charset=utf-8");
  (void)w.Write(body);
}

}  // namespace

void ServeStatic(const AssetBox& box, ResponseWriter& w, const Request& r) {
  std::string upath = r.path;
  if (upath.empty() || upath.front() != '/') upath.insert(0, "/");
  constexpr std::string_view kIndex = "/index.html";
  // Decided before any lookup, so the redirect goes out whether or not the index exists:
  // "/docs/index.html" is sent to "./", which is "/docs/".
  if (upath.size() >= kIndex.size() &&
      upath.compare(upath.size() - kIndex.size(), kIndex.size(), kIndex) == 0) {
    localRedirect(w, r, "./");
    return;
  }
  const std::string name = cleanPath(upath);
  const Result<AssetInfo> entry = box.Stat(name);
  if (!entry.ok()) {
    PlainError(w, "404 page not found", 404);
    return;
  }
  const bool trailing = upath.back() == '/';
  if (entry->is_dir && !trailing) {
    // "/docs" goes to "docs/". Without the slash a browser would resolve the relative links of the
    // index or list against the parent directory.
    localRedirect(w, r, baseOf(upath) + "/");
    return;
  }
  if (!entry->is_dir && trailing) {
    // For a file "/a/b.txt/" the target "../b.txt" resolves to "/a/b.txt".
    localRedirect(w, r, "../" + baseOf(upath));
    return;
  }
  if (entry->is_dir) {
    // The root's name is already "/", and adding kIndex to it would give "//index.html".
    const std::string index = (name == "/" ? std::string() : name) + kIndex.data();
    if (Result<std::unique_ptr<AssetReader>> file = box.Open(index); file.ok()) {
      serveContent(w, r, index, **file, box.ModTime().Unix());
      return;
    }
    // A list is made only when the index cannot be opened. It has the box's time as its date, so
    // an unchanged box is answered with 304 before List is called.
    w.headers().Set("Last-Modified", FormatHTTPDate(box.ModTime().Unix()));
    if (auto ims = r.headers.Find("If-Modified-Since")) {
      auto t = ParseHTTPDate(*ims);
      if (t && box.ModTime().Unix() <= *t) {
        w.WriteHeader(304);
        return;
      }
    }
    Result<std::vector<AssetInfo>> entries = box.List(name);
    if (!entries.ok()) {
      PlainError(w, "500 Internal Server Error", 500);
      return;
    }
    dirList(w, std::move(*entries));
    return;
  }
  Result<std::unique_ptr<AssetReader>> file = box.Open(name);
  if (!file.ok()) {
    PlainError(w, "404 page not found", 404);
    return;
  }
  serveContent(w, r, name, **file, box.ModTime().Unix());
}

}  // namespace vantry::http
