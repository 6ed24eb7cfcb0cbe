#include "http/file_server.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "base/random.h"
#include "base/strings.h"
#include "base/time.h"
#include "http/asset_box.h"
#include "http/mime.h"
#include "http/sniff.h"
#include "http/template.h"
#include "http/url.h"

namespace vantry::http {

namespace {

void plainError(ResponseWriter& w, std::string_view text, int status) {
  w.headers().Set("Content-Type", "text/plain; charset=utf-8");
  w.headers().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  (void)w.Write(std::string(text) + "\n");
}

// The answer to a failure of the source, by its kind.
void sourceError(ResponseWriter& w, const Status& failure) {
  const std::error_code ec = failure.code();
  if (ec == ErrNotExist || ec == std::errc::no_such_file_or_directory ||
      ec == std::errc::not_a_directory) {
    plainError(w, "404 page not found", 404);
  } else if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
    plainError(w, "403 Forbidden", 403);
  } else {
    plainError(w, "500 Internal Server Error", 500);
  }
}

struct Range {
  int64_t start = 0;
  int64_t length = 0;
};

// Cleans a rooted path lexically, as the file server sees it.
std::string cleanPath(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    const size_t slash = p.find('/', i);
    std::string_view part =
        p.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    if (part == "..") {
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
  return out.empty() ? "/" : out;
}

std::string baseOf(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

void localRedirect(ResponseWriter& w, const Request& r, std::string target) {
  if (!r.raw_query.empty()) target += "?" + r.raw_query;
  w.headers().Set("Location", target);
  w.WriteHeader(301);
}

// The link to a directory's entry, relative to the directory. A name with a colon before any
// slash would read as a URL scheme ("javascript:..."): "./" in front keeps it a path.
std::string entryLink(std::string_view name) {
  std::string link = EscapeURLPath(name);
  const size_t colon = link.find(':');
  if (colon != std::string::npos && link.find('/') > colon) link.insert(0, "./");
  return link;
}

// Parses "bytes=0-9,20-" against a size. nullopt: the header is malformed or no range can be
// satisfied (answered 416); an empty list: there is nothing to honour.
std::optional<std::vector<Range>> parseRanges(std::string_view spec, int64_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  if (spec.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  spec.remove_prefix(kPrefix.size());
  std::vector<Range> out;
  bool any_overlap = false;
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
      if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
      return std::stoll(s);
    };
    Range rg;
    if (a.empty()) {
      // The last n bytes.
      auto n = number(b);
      if (!n) return std::nullopt;
      if (*n == 0) continue;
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
        rg.length = std::min(*end, size - 1) - rg.start + 1;
      }
    }
    out.push_back(rg);
    if (spec.empty()) break;
  }
  if (out.empty() && any_overlap) return std::nullopt;
  return out;
}

// The bytes of each range, in the ranges' order, read in one pass through the file in the order
// of their starts: a gzipped file is inflated once however the ranges are ordered or overlap
// (going back for each would let one request inflate the file hundreds of times).
Result<std::vector<std::string>> readRanges(SourceFile& file, const std::vector<Range>& ranges) {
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
      std::memcpy(part.data(), parts[furthest].data() + (rg.start - held.start),
                  static_cast<size_t>(have));
    } else if (Status s = file.Seek(rg.start); !s.ok()) {
      return s;
    }
    if (have < rg.length) {
      Result<size_t> got = file.Read(part.data() + have, static_cast<size_t>(rg.length - have));
      if (!got.ok()) return got.status();
      if (static_cast<int64_t>(*got) != rg.length - have)
        return Status::Error("file server: file ended before its size");
      pos = rg.start + rg.length;
      furthest = i;
    }
  }
  return parts;
}

std::string contentRange(const Range& rg, int64_t size) {
  return "bytes " + std::to_string(rg.start) + "-" + std::to_string(rg.start + rg.length - 1) +
         "/" + std::to_string(size);
}

// Several ranges as one multipart body. Its length is known before the first byte, and a file
// that can be read at any place sends each part straight from the file.
void serveMultipart(ResponseWriter& w, SourceFile& file, const std::vector<Range>& ranges,
                    const std::string& ctype) {
  Result<std::string> rnd = GenerateRandomHex(15);
  if (!rnd.ok()) {
    plainError(w, "500 Internal Server Error", 500);
    return;
  }
  const std::string boundary = std::move(rnd).value();
  std::vector<std::string> heads;
  int64_t length = 0;
  for (const Range& rg : ranges) {
    heads.push_back("\r\n--" + boundary + "\r\nContent-Range: " + contentRange(rg, file.Size()) +
                    "\r\nContent-Type: " + ctype + "\r\n\r\n");
    length += static_cast<int64_t>(heads.back().size()) + rg.length;
  }
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  length += static_cast<int64_t>(tail.size());
  std::vector<std::string> parts;
  if (!file.random_access()) {
    Result<std::vector<std::string>> read = readRanges(file, ranges);
    if (!read.ok()) {
      plainError(w, "500 Internal Server Error", 500);
      return;
    }
    parts = std::move(*read);
  }
  w.headers().Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  w.headers().Set("Content-Length", std::to_string(length));
  w.WriteHeader(206);
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (!w.Write(heads[i]).ok()) return;
    if (!parts.empty()) {
      if (!w.Write(parts[i]).ok()) return;
    } else if (!file.Seek(ranges[i].start).ok() || !file.Send(w, ranges[i].length).ok()) {
      return;  // the answer falls short of its length and is cut off
    }
  }
  (void)w.Write(tail);
}

void serveContent(ResponseWriter& w, const Request& r, std::string_view name, SourceFile& file) {
  const int64_t mod_time = file.ModTime();
  w.headers().Set("Last-Modified", FormatHTTPDate(mod_time));
  // Conditional requests against the modification time, in whole seconds.
  if (auto ius = r.headers.Find("If-Unmodified-Since")) {
    auto t = ParseHTTPDate(*ius);
    if (t && mod_time > *t) {
      w.WriteHeader(412);
      return;
    }
  }
  if (auto ims = r.headers.Find("If-Modified-Since"); ims && !r.headers.Has("If-None-Match")) {
    auto t = ParseHTTPDate(*ims);
    if (t && mod_time <= *t) {
      w.headers().Remove("Content-Type");
      w.headers().Remove("Content-Length");
      w.WriteHeader(304);
      return;
    }
  }
  std::string ctype(TypeByExtension(ExtensionOf(name)));
  if (ctype.empty()) {
    std::string head(kSniffLen, '\0');
    Result<size_t> got = file.Read(head.data(), head.size());
    if (!got.ok() || !file.Seek(0).ok()) {
      plainError(w, "500 Internal Server Error", 500);
      return;
    }
    head.resize(*got);
    ctype = DetectContentType(head);
  }
  w.headers().Set("Content-Type", ctype);
  w.headers().Set("Accept-Ranges", "bytes");

  const int64_t size = file.Size();
  std::string range_spec = r.Header("Range");
  if (!range_spec.empty()) {
    // A stale If-Range means the client's copy changed: send it whole, never a piece of the new
    // version to splice into the old one.
    if (auto ir = r.headers.Find("If-Range")) {
      auto t = ParseHTTPDate(*ir);
      if (!t || *t != mod_time) range_spec.clear();
    }
  }
  if (range_spec.empty()) {
    w.headers().Set("Content-Length", std::to_string(size));
    w.WriteHeader(200);
    (void)file.Send(w, size);
    return;
  }
  std::optional<std::vector<Range>> ranges = parseRanges(range_spec, size);
  if (!ranges) {
    w.headers().Set("Content-Range", "bytes */" + std::to_string(size));
    plainError(w, "invalid range: failed to overlap", 416);
    return;
  }
  int64_t total = 0;
  for (const Range& rg : *ranges) total += rg.length;
  if (ranges->empty() || total > size) {
    // Nothing to honour, or more asked than the whole: the whole is cheaper.
    w.headers().Set("Content-Length", std::to_string(size));
    w.WriteHeader(200);
    (void)file.Send(w, size);
    return;
  }
  if (ranges->size() > 1) {
    serveMultipart(w, file, *ranges, ctype);
    return;
  }
  const Range& rg = ranges->front();
  if (!file.Seek(rg.start).ok()) {
    plainError(w, "500 Internal Server Error", 500);
    return;
  }
  w.headers().Set("Content-Range", contentRange(rg, size));
  w.headers().Set("Content-Length", std::to_string(rg.length));
  w.WriteHeader(206);
  (void)file.Send(w, rg.length);
}

void dirList(ResponseWriter& w, std::vector<SourceEntry> entries) {
  // Sorted by the bare name, so "yaml" comes before "yaml-frontmatter" although "-" < "/".
  std::sort(entries.begin(), entries.end(),
            [](const SourceEntry& a, const SourceEntry& b) { return a.name < b.name; });
  std::string body = "<pre>\n";
  for (const SourceEntry& e : entries) {
    const std::string n = e.is_dir ? e.name + "/" : e.name;
    body += "<a href=\"" + HTMLEscape(entryLink(n)) + "\">" + HTMLEscape(n) + "</a>\n";
  }
  body += "</pre>\n";
  w.headers().Set("Content-Type", "text/html; charset=utf-8");
  (void)w.Write(body);
}

// A file of the asset box: read through the box's reader, which may inflate it.
class AssetFile final : public SourceFile {
 public:
  AssetFile(std::unique_ptr<AssetReader> reader, int64_t mod_time)
      : reader_(std::move(reader)), mod_time_(mod_time) {}

  int64_t Size() const override { return reader_->Size(); }
  int64_t ModTime() const override { return mod_time_; }
  Result<size_t> Read(char* buf, size_t n) override { return reader_->Read(buf, n); }
  Status Seek(int64_t offset) override { return reader_->Seek(offset); }
  bool random_access() const override { return false; }

  Status Send(ResponseWriter& w, int64_t length) override {
    std::string buf(static_cast<size_t>(std::min<int64_t>(length, 32 * 1024)), '\0');
    while (length > 0) {
      Result<size_t> got =
          reader_->Read(buf.data(), static_cast<size_t>(std::min<int64_t>(length, buf.size())));
      if (!got.ok()) return got.status();
      if (*got == 0) return Status::Error("asset: file ended before its size");
      if (Status s = w.Write(std::string_view(buf.data(), *got)); !s.ok()) return s;
      length -= static_cast<int64_t>(*got);
    }
    return {};
  }

 private:
  std::unique_ptr<AssetReader> reader_;
  int64_t mod_time_;
};

}  // namespace

Result<SourceEntry> AssetBoxSource::Stat(const std::string& path) const {
  Result<AssetInfo> info = box_.Stat(path);
  if (!info.ok()) return info.status();
  return SourceEntry{info->name, info->is_dir, box_.ModTime().Unix()};
}

Result<std::vector<SourceEntry>> AssetBoxSource::List(const std::string& path) const {
  Result<std::vector<AssetInfo>> infos = box_.List(path);
  if (!infos.ok()) return infos.status();
  std::vector<SourceEntry> entries;
  for (AssetInfo& info : *infos)
    entries.push_back({std::move(info.name), info.is_dir, box_.ModTime().Unix()});
  return entries;
}

Result<std::unique_ptr<SourceFile>> AssetBoxSource::Open(const std::string& path) const {
  Result<std::unique_ptr<AssetReader>> reader = box_.Open(path);
  if (!reader.ok()) return reader.status();
  return std::unique_ptr<SourceFile>(
      std::make_unique<AssetFile>(std::move(*reader), box_.ModTime().Unix()));
}

void ServeFiles(const FileSource& source, std::string_view path, ResponseWriter& w,
                const Request& r) {
  std::string upath(path);
  if (upath.empty() || upath.front() != '/') upath.insert(0, "/");
  constexpr std::string_view kIndex = "/index.html";
  if (upath.ends_with(kIndex)) {
    localRedirect(w, r, "./");
    return;
  }
  const std::string name = cleanPath(upath);
  const Result<SourceEntry> entry = source.Stat(name);
  if (!entry.ok()) {
    sourceError(w, entry.status());
    return;
  }
  const bool trailing = upath.back() == '/';
  if (entry->is_dir && !trailing) {
    localRedirect(w, r, baseOf(upath) + "/");
    return;
  }
  if (!entry->is_dir && trailing) {
    localRedirect(w, r, "../" + baseOf(upath));
    return;
  }
  if (entry->is_dir) {
    const std::string index = (name == "/" ? std::string() : name) + std::string(kIndex);
    if (Result<std::unique_ptr<SourceFile>> file = source.Open(index); file.ok()) {
      serveContent(w, r, index, **file);
      return;
    }
    w.headers().Set("Last-Modified", FormatHTTPDate(entry->mod_time));
    if (auto ims = r.headers.Find("If-Modified-Since")) {
      auto t = ParseHTTPDate(*ims);
      if (t && entry->mod_time <= *t) {
        w.WriteHeader(304);
        return;
      }
    }
    Result<std::vector<SourceEntry>> entries = source.List(name);
    if (!entries.ok()) {
      sourceError(w, entries.status());
      return;
    }
    dirList(w, std::move(*entries));
    return;
  }
  Result<std::unique_ptr<SourceFile>> file = source.Open(name);
  if (!file.ok()) {
    sourceError(w, file.status());
    return;
  }
  serveContent(w, r, name, **file);
}

}  // namespace vantry::http
