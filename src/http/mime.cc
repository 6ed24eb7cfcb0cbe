/*
 * Turns a file name into a media type: one function cuts off the extension, the other looks it up
 * in a table and gives an empty view when the type is unknown, which the file server takes as its
 * cue to sniff the content. The table is built on the first lookup from the built-in list and the
 * system's media-type files, then sorted, and a second static index over it narrows each search by
 * the extension's first byte. Neither changes after it is built, so the views handed out stay
 * valid and lookups need no lock.
 */
#include "http/mime.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"

namespace vantry::http {
namespace {

// Extensions whose type this program knows itself, so that the common media files and every file
// of the browser application are told apart also on a system without media-type files.
constexpr std::pair<std::string_view, std::string_view> kBuiltinTypes[] = {
    {".3gp", "video/3gpp"},
    {".aac", "audio/aac"},
    {".avi", "video/x-msvideo"},
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".eot", "application/vnd.ms-fontobject"},
    {".flac", "audio/flac"},
    {".flv", "video/x-flv"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".heic", "image/heic"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".m4a", "audio/mp4"},
    {".m4v", "video/mp4"},
    {".map", "application/json"},
    {".md", "text/markdown; charset=utf-8"},
    {".mid", "audio/midi"},
    {".midi", "audio/midi"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mkv", "video/x-matroska"},
    {".mov", "video/quicktime"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".mpeg", "video/mpeg"},
    {".mpg", "video/mpeg"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".ogv", "video/ogg"},
    {".opus", "audio/ogg"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".tar", "application/x-tar"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".weba", "audio/webm"},
    {".webm", "video/webm"},
    {".webmanifest", "application/manifest+json"},
    {".webp", "image/webp"},
    {".wmv", "video/x-ms-wmv"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
};

using TypeTable = std::vector<std::pair<std::string, std::string>>;

void addType(TypeTable& table, std::string ext, std::string type) {
  // An extension needs at least one character after its dot. As no empty type enters the table, an
  // empty lookup result can only mean "not found".
  if (ext.size() < 2 || type.empty()) return;
  table.emplace_back(std::move(ext), std::move(type));
}

// shared-mime-info's globs2: "weight:type:glob[:flags]" lines in falling weight.
bool loadGlobs(const char* file, TypeTable& table) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t a = line.find(':');
    // Without a first colon b is npos too, so the one check below covers both.
    const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const size_t c = line.find(':', b + 1);
    // For "50:image/png:*.png", a is 2 and b is 12: the glob is "*.png", the type the 9 characters
    // from 3, and c is npos as no flags follow.
    std::string glob = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
    if (glob.size() < 3 || glob[0] != '*' || glob[1] != '.') continue;
    std::string ext = glob.substr(1);
    // Only a literal suffix can be found by comparing strings, so a glob with further wildcards is
    // left out.
    if (ext.find_first_of("?*[") != std::string::npos) continue;
    addType(table, std::move(ext), line.substr(a + 1, b - a - 1));
  }
  // True says that the file could be opened, even if it added nothing; typeTable then reads no
  // other source.
  return true;
}

// mime.types: "type ext ext ..." lines.
void loadMimeTypes(const char* file, TypeTable& table) {
  // A file that cannot be opened yields no lines and so adds nothing.
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    size_t pos = 0;
    auto next = [&]() -> std::string {
      // "\r" counts as a blank, so a line ending in CRLF does not leave it on the last extension.
      const size_t start = line.find_first_not_of(" \t\r", pos);
      if (start == std::string::npos) return {};
      const size_t end = line.find_first_of(" \t\r", start);
      pos = end == std::string::npos ? line.size() : end;
      return line.substr(start, pos - start);
    };
    const std::string type = next();
    if (type.empty()) continue;
    for (std::string ext = next(); !ext.empty(); ext = next()) addType(table, "." + ext, type);
  }
}

// Sorted by extension; for each extension the first entry added wins.
const TypeTable& typeTable() {
  static const TypeTable table = [] {
    TypeTable t;
    // Added first, so the built-in types win over whatever the system's files say.
    for (const auto& [ext, type] : kBuiltinTypes) addType(t, std::string(ext), std::string(type));
    bool globs = false;
    for (const char* f : {"/usr/local/share/mime/globs2", "/usr/share/mime/globs2"}) {
      if (loadGlobs(f, t)) {
        globs = true;
        break;
      }
    }
    // All of these are read, not just the first that exists; for an extension in several, the
    // earlier file wins.
    if (!globs) {
      for (const char* f : {"/etc/mime.types", "/etc/apache2/mime.types", "/etc/apache/mime.types",
                            "/etc/httpd/conf/mime.types"}) {
        loadMimeTypes(f, t);
      }
    }
    // The sort must be stable: equal extensions stay in the order they were added, and unique
    // below keeps the first of each run.
    std::stable_sort(t.begin(), t.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    t.erase(std::unique(t.begin(), t.end(),
                        [](const auto& a, const auto& b) { return a.first == b.first; }),
            t.end());
    return t;
  }();
  return table;
}

// Where the extensions ".x..." of each byte x start in the sorted table (and end, at the next
// byte's start): a listing looks up the extension of every entry, and the search then covers
// the extensions of one byte instead of the whole table.
const std::array<uint32_t, 257>& dotIndex() {
  static const std::array<uint32_t, 257> index = [] {
    const TypeTable& t = typeTable();
    // The entries that start with "." are one run of the sorted table.
    size_t at = static_cast<size_t>(
        std::lower_bound(t.begin(), t.end(), std::string_view("."),
                         [](const auto& e, std::string_view k) { return e.first < k; }) -
        t.begin());
    auto dotted = [&](size_t i) { return i < t.size() && !t[i].first.empty() && t[i].first[0] == '.'; };
    std::array<uint32_t, 257> starts{};
    // With only ".css", ".gif" and ".gz" in the table, the start is 0 up to 'c', 1 for 'd' to 'g'
    // and 3 from 'h' on. ".gz" is then sought in [1, 3), while ".d" gets the empty range [1, 1).
    for (size_t b = 0; b < 256; ++b) {
      // "." alone sorts first in the run.
      while (dotted(at) && (t[at].first.size() < 2 || static_cast<unsigned char>(t[at].first[1]) < b)) {
        ++at;
      }
      starts[b] = static_cast<uint32_t>(at);
    }
    while (dotted(at)) ++at;
    // The extra slot closes the range of byte 255, so that b + 1 is a valid index for every byte.
    starts[256] = static_cast<uint32_t>(at);
    return starts;
  }();
  return index;
}

std::string_view lookup(std::string_view ext) {
  const TypeTable& t = typeTable();
  auto first = t.begin();
  auto last = t.end();
  if (ext.size() >= 2 && ext[0] == '.') {
    const auto& index = dotIndex();
    // Unsigned, as a byte above 127 could otherwise give a negative index; std::string orders its
    // bytes the same way.
    const unsigned char b = static_cast<unsigned char>(ext[1]);
    first = t.begin() + index[b];
    last = t.begin() + index[b + 1];
  }
  auto it = std::lower_bound(first, last, ext,
                             [](const auto& e, std::string_view k) { return e.first < k; });
  // lower_bound stops at the first entry not less than ext, which may be a different, longer
  // extension.
  if (it != last && it->first == ext) return it->second;
  return {};
}

}  // namespace

// Gives the part from the last dot of the last path element: "a/b.tar.gz" gives ".gz",
// "a.d/readme" nothing, and ".profile" the whole name. The view points into name and lives no
// longer than its characters.
std::string_view ExtensionOf(std::string_view name) {
  for (size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    if (c == '/') break;
    if (c == '.') return name.substr(i - 1);
  }
  return {};
}

std::string_view TypeByExtension(std::string_view extension) {
  if (extension.empty()) return {};
  // The exact spelling goes first, since the system's files may list extensions that differ only
  // in case.
  std::string_view found = lookup(extension);
  if (!found.empty()) return found;
  const std::string lower = ToLower(extension);
  // The result points into the static table, not into lower, so it outlives this call.
  return lower != extension ? lookup(lower) : std::string_view();
}

}  // namespace vantry::http
