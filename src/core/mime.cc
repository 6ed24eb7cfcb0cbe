/*
 * Answers a media type either from a file extension or from the leading bytes of content, by two
 * paths that share no data. The extension path searches a table that is sorted and freed of
 * duplicates once, narrowed by an index over the byte after the dot. Building the index builds the
 * table first, and neither changes afterwards, so views into the table's strings can be handed
 * out. The content path walks an ordered list of signatures and takes the first match, so an
 * entry's place in that list is part of its meaning.
 */
#include "core/mime.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace vantry {
namespace {

// Extensions whose type this program knows itself, so that the common media files are told
// apart also on a system without media-type files.
constexpr std::pair<std::string_view, std::string_view> kBuiltinTypes[] = {
    {".3gp", "video/3gpp"},
    {".aac", "audio/aac"},
    {".avi", "video/x-msvideo"},
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".flac", "audio/flac"},
    {".flv", "video/x-flv"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".heic", "image/heic"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".m4a", "audio/mp4"},
    {".m4v", "video/mp4"},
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
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".weba", "audio/webm"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".wmv", "video/x-ms-wmv"},
    {".xml", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
};

using TypeTable = std::vector<std::pair<std::string, std::string>>;

void addType(TypeTable& table, std::string ext, std::string type) {
  // Drops an empty extension, a lone "." and an entry without a type; an empty type would look
  // like "not found" to the callers of lookup.
  if (ext.size() < 2 || type.empty()) return;
  table.emplace_back(std::move(ext), std::move(type));
}

// shared-mime-info's globs2: "weight:type:glob[:flags]" lines in falling weight.
bool loadGlobs(const char* file, TypeTable& table) {
  std::ifstream in(file);
  // True means only that the file could be opened: even if no line in it is usable, typeTable then
  // skips the mime.types files.
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // For "50:image/png:*.png", a is 2 and b is 12, which gives the type "image/png" and the glob
    // "*.png". A fourth field, if there is one, is cut off at c.
    const size_t a = line.find(':');
    const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const size_t c = line.find(':', b + 1);
    std::string glob = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
    // Only "*.something" can be looked up as an extension; globs for whole names are passed over.
    // The substr(1) below keeps the dot, and a double ending such as "*.tar.gz" stays whole as
    // ".tar.gz".
    if (glob.size() < 3 || glob[0] != '*' || glob[1] != '.') continue;
    std::string ext = glob.substr(1);
    // A wildcard in the rest, as in "*.[0-9]", would never equal a real extension, since lookup
    // compares text exactly.
    if (ext.find_first_of("?*[") != std::string::npos) continue;
    addType(table, std::move(ext), line.substr(a + 1, b - a - 1));
  }
  return true;
}

// mime.types: "type ext ext ..." lines.
void loadMimeTypes(const char* file, TypeTable& table) {
  // A file that cannot be opened makes the first getline fail, so it adds nothing and needs no
  // check.
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    size_t pos = 0;
    // Each call returns the next word and moves pos behind it; an empty string means the line is
    // used up. "\r" counts as a blank so that CRLF line ends don't stick to the last extension.
    auto next = [&]() -> std::string {
      const size_t start = line.find_first_not_of(" \t\r", pos);
      if (start == std::string::npos) return {};
      const size_t end = line.find_first_of(" \t\r", start);
      pos = end == std::string::npos ? line.size() : end;
      return line.substr(start, pos - start);
    };
    const std::string type = next();
    if (type.empty()) continue;
    // "image/jpeg jpeg jpg" adds ".jpeg" and ".jpg"; a type with no extensions after it adds
    // nothing.
    for (std::string ext = next(); !ext.empty(); ext = next()) addType(table, "." + ext, type);
  }
}

// Sorted by extension; for each extension the first entry added wins.
const TypeTable& typeTable() {
  static const TypeTable table = [] {
    TypeTable t;
    // Must come before the system files are loaded: the order of adding decides which duplicate
    // survives below.
    for (const auto& [ext, type] : kBuiltinTypes) addType(t, std::string(ext), std::string(type));
    bool globs = false;
    for (const char* f : {"/usr/local/share/mime/globs2", "/usr/share/mime/globs2"}) {
      if (loadGlobs(f, t)) {
        globs = true;
        break;
      }
    }
    if (!globs) {
      // Unlike the globs files, these are all read, and an earlier one wins over a later one for
      // the same extension.
      for (const char* f : {"/etc/mime.types", "/etc/apache2/mime.types", "/etc/apache/mime.types",
                            "/etc/httpd/conf/mime.types"}) {
        loadMimeTypes(f, t);
      }
    }
    // The sort has to be stable: equal extensions keep the order in which they were added, and
    // unique keeps the first of each run. With a plain sort, a system type could replace a
    // built-in one, or a light glob a heavier one.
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
    // The bounds check comes first, so the loops below may run up to the end of the table.
    auto dotted = [&](size_t i) { return i < t.size() && !t[i].first.empty() && t[i].first[0] == '.'; };
    std::array<uint32_t, 257> starts{};
    // One pass fills the array, since the position only moves forward. With just ".aac", ".avi"
    // and ".bmp", starts['a'] is 0, starts['b'] is 2 and starts['c'] is 3; a byte with no
    // extensions gets equal start and end, an empty range. The cast to unsigned matches how
    // std::string orders its bytes; signed values would put bytes from 0x80 up in the wrong place.
    for (size_t b = 0; b < 256; ++b) {
      // "." alone sorts first in the run.
      while (dotted(at) && (t[at].first.size() < 2 || static_cast<unsigned char>(t[at].first[1]) < b)) {
        ++at;
      }
      starts[b] = static_cast<uint32_t>(at);
    }
    while (dotted(at)) ++at;
    // The extra slot closes the range of byte 0xFF, so that index[b + 1] is valid for every byte.
    starts[256] = static_cast<uint32_t>(at);
    return starts;
  }();
  return index;
}

// Exact, case-sensitive search. For ".jpg" it covers only the entries from index['j'] to
// index['k']. Text without a leading dot is searched for in the whole table, but finds nothing
// because every entry begins with a dot.
std::string_view lookup(std::string_view ext) {
  const TypeTable& t = typeTable();
  auto first = t.begin();
  auto last = t.end();
  if (ext.size() >= 2 && ext[0] == '.') {
    const auto& index = dotIndex();
    const unsigned char b = static_cast<unsigned char>(ext[1]);
    first = t.begin() + index[b];
    last = t.begin() + index[b + 1];
  }
  auto it = std::lower_bound(first, last, ext,
                             [](const auto& e, std::string_view k) { return e.first < k; });
  // lower_bound gives the place where ext would stand, so the text still has to be compared. The
  // view returned points into the static table.
  if (it != last && it->first == ext) return it->second;
  return {};
}

// ---- Sniffing ----------------------------------------------------------------------------------

bool isWS(unsigned char b) {
  // Vertical tab (0x0B) is left out; isBinary counts it as binary.
  return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' ';
}

// A binary data byte of the sniffing rules.
bool isBinary(unsigned char b) {
  // Tab, line feed, form feed, carriage return and escape (0x1B) are not binary, nor is anything
  // from 0x20 up, so text in UTF-8 or an 8-bit character set passes.
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// One rule of the sniffing list. The views refer to string literals, which outlive the list.
struct Sig {
  enum Kind { kExact, kMasked, kHTML, kMP4, kText } kind;
  std::string_view pat;
  // Used by kMasked only, where it must be as long as pat.
  std::string_view mask;
  // Match from the first byte that is not whitespace instead of from the start of the data.
  bool skip_ws;
  std::string_view type;
};

using namespace std::string_view_literals;

constexpr std::string_view kHTMLType = "text/html; charset=utf-8";

Sig html(std::string_view tag) { return {Sig::kHTML, tag, {}, true, kHTMLType}; }
Sig exact(std::string_view pat, std::string_view type) {
  return {Sig::kExact, pat, {}, false, type};
}
// Takes the mask before the pattern, the reverse of the fields in Sig. Swapped arguments would
// still compile.
Sig masked(std::string_view mask, std::string_view pat, std::string_view type, bool ws = false) {
  return {Sig::kMasked, pat, mask, ws, type};
}

// The first match wins, so kText must stay last: it would also claim a "GIF89a" or "%PDF-" start
// that has no binary bytes. Patterns with a zero byte need the sv suffix, because a view made from
// a plain literal ends at the first zero. "FORM..." and "AIFF" are separate literals because a hex
// escape takes in every hex digit that follows, and "A" is one.
const std::vector<Sig>& signatures() {
  static const std::vector<Sig> sigs = {
      html("<!DOCTYPE HTML"),
      html("<HTML"),
      html("<HEAD"),
      html("<SCRIPT"),
      html("<IFRAME"),
      html("<H1"),
      html("<DIV"),
      html("<FONT"),
      html("<TABLE"),
      html("<A"),
      html("<STYLE"),
      html("<TITLE"),
      html("<B"),
      html("<BODY"),
      html("<BR"),
      html("<P"),
      html("<!--"),
      masked("\xFF\xFF\xFF\xFF\xFF"sv, "<?xml"sv, "text/xml; charset=utf-8", true),
      exact("%PDF-", "application/pdf"),
      exact("%!PS-Adobe-", "application/postscript"),
      // Byte-order marks.
      masked("\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv, "text/plain; charset=utf-16be"),
      masked("\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv, "text/plain; charset=utf-16le"),
      exact("\xEF\xBB\xBF"sv, "text/plain; charset=utf-8"),
      // Images.
      exact("\x00\x00\x01\x00"sv, "image/x-icon"),
      exact("\x00\x00\x02\x00"sv, "image/x-icon"),
      exact("BM", "image/bmp"),
      exact("GIF87a", "image/gif"),
      exact("GIF89a", "image/gif"),
      masked("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
             "RIFF\x00\x00\x00\x00WEBPVP"sv, "image/webp"),
      exact("\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"),
      exact("\xFF\xD8\xFF"sv, "image/jpeg"),
      // Audio and video.
      masked("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
             "FORM\x00\x00\x00\x00"
             "AIFF"sv,
             "audio/aiff"),
      masked("\xFF\xFF\xFF"sv, "ID3"sv, "audio/mpeg"),
      masked("\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, "application/ogg"),
      masked("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, "audio/midi"),
      masked("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
             "RIFF\x00\x00\x00\x00"
             "AVI "sv,
             "video/avi"),
      masked("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv,
             "audio/wave"),
      {Sig::kMP4, {}, {}, false, "video/mp4"},
      exact("\x1A\x45\xDF\xA3"sv, "video/webm"),
      // Fonts.
      masked("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
             "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
             "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
             "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
             "application/vnd.ms-fontobject"),
      exact("\x00\x01\x00\x00"sv, "font/ttf"),
      exact("OTTO", "font/otf"),
      exact("ttcf", "font/collection"),
      exact("wOFF", "font/woff"),
      exact("wOF2", "font/woff2"),
      // Archives.
      exact("\x1F\x8B\x08"sv, "application/x-gzip"),
      exact("PK\x03\x04"sv, "application/zip"),
      exact("Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"),
      exact("Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"),
      exact("\x00\x61\x73\x6D"sv, "application/wasm"),
      {Sig::kText, {}, {}, true, "text/plain; charset=utf-8"},
  };
  return sigs;
}

bool matchHTML(std::string_view data, std::string_view tag) {
  // One byte beyond the tag is needed for the end check below.
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    unsigned char db = static_cast<unsigned char>(data[i]);
    const unsigned char sb = static_cast<unsigned char>(tag[i]);
    // Clearing bit 0x20 turns 'h' (0x68) into 'H' (0x48). It is done only where the tag has a
    // letter; '<', '!' and digits would be changed by it and never match.
    if (sb >= 'A' && sb <= 'Z') db &= 0xDF;  // the tag matches in any case
    if (db != sb) return false;
  }
  // The byte after the tag keeps "<B" from matching "<BODY>" or "<BLOCKQUOTE>".
  const char end = data[tag.size()];
  return end == ' ' || end == '>';
}

bool matchMasked(std::string_view data, std::string_view mask, std::string_view pat) {
  if (data.size() < pat.size()) return false;
  for (size_t i = 0; i < pat.size(); ++i) {
    // Only the data is masked, so pat must hold 0 wherever mask does. In the RIFF patterns this
    // lets the four length bytes be anything.
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pat[i])) {
      return false;
    }
  }
  return true;
}

// An ISO base media file whose "ftyp" box names an "mp4" brand.
bool matchMP4(std::string_view data) {
  if (data.size() < 12) return false;
  const auto byte = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(data[i]));
  };
  // The box length, big-endian: 00 00 00 18 is 24.
  const uint32_t box = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
  // The whole box must lie within the data, which DetectContentType has already cut to kSniffLen.
  // This and the multiple of 4 keep each read in the loop inside the data.
  if (data.size() < box || box % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // A box of 24 bytes has brands at 8, 16 and 20. Three letters are compared, so "mp41" and "mp42"
  // both match.
  for (size_t st = 8; st < box; st += 4) {
    if (st == 12) continue;  // the minor version, not a brand
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

}  // namespace

std::string_view TypeByExtension(std::string_view extension) {
  if (extension.empty()) return {};
  // The spelling as given goes first, so that a table entry with capitals can be found and kept
  // apart from its lower-case form.
  std::string_view found = lookup(extension);
  if (!found.empty()) return found;
  std::string lower(extension);
  bool changed = false;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
      changed = true;
    }
  }
  // Without a capital A to Z the second search would repeat the first. ".JPG" is found here as
  // ".jpg".
  return changed ? lookup(lower) : std::string_view();
}

std::string_view DetectContentType(std::string_view data) {
  // Cut before anything else, so that the whitespace skip is bounded too.
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
  size_t first_non_ws = 0;
  while (first_non_ws < data.size() && isWS(static_cast<unsigned char>(data[first_non_ws]))) {
    ++first_non_ws;
  }
  for (const Sig& sig : signatures()) {
    const std::string_view d = sig.skip_ws ? data.substr(first_non_ws) : data;
    switch (sig.kind) {
      case Sig::kExact:
        // substr stops at the end of short data, which then simply compares unequal.
        if (d.substr(0, sig.pat.size()) == sig.pat) return sig.type;
        break;
      case Sig::kMasked:
        if (matchMasked(d, sig.mask, sig.pat)) return sig.type;
        break;
      case Sig::kHTML:
        if (matchHTML(d, sig.pat)) return sig.type;
        break;
      case Sig::kMP4:
        if (matchMP4(d)) return sig.type;
        break;
      case Sig::kText:
        // Data that is empty or all whitespace leaves d empty; none_of is then true and the answer
        // is text.
        if (std::none_of(d.begin(), d.end(),
                         [](char c) { return isBinary(static_cast<unsigned char>(c)); })) {
          return sig.type;
        }
        break;
    }
  }
  return "application/octet-stream";
}

}  // namespace vantry
