// File and Listing: the record of one file or directory as the API shows it, and the listing of
// a directory that stands inside a directory's record.
//
// A File is a plain value owned by the request that made it; nothing here is shared between
// threads. The functions read the file system through the acting user's FileSystem (GetInfo,
// GetListing) or at the record's real Path (type detection, content, checksum); their failures
// keep the system's error kind (not found, permission denied, ...), so callers map them to
// statuses as for any file-system failure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/status.h"
#include "base/time.h"
#include "core/json_record.h"

namespace vantry {

struct User;
struct Listing;

struct File {
  std::string Kind;  // "listing", "editor" or "preview", set by the HTTP interface
  std::string Name;  // base name, as the file system reports it
  int64_t Size = 0;
  std::string URL;          // "/files" and the escaped virtual path; a directory's ends with "/"
  std::string Extension;    // from the last "." of the name, dot included; may be empty
  Time ModTime;             // in the server's local zone
  uint32_t Mode = 0;        // permission bits and type flags (fileutils::mode)
  bool IsDir = false;       // after following symbolic links
  std::string Path;         // the real path: the scope joined with the cleaned virtual path
  std::string VirtualPath;  // the path inside the scope
  std::string Type;         // "video", "audio", "image", "text" or "blob"; empty before detection
  std::string Content;      // the whole content of a text file
  std::shared_ptr<vantry::Listing> Listing;  // a directory's, once GetListing filled it
  std::string Metadata;  // a text document's front matter, split off by GetEditor
  std::string Language;  // the editor language, set by GetEditor

  // Detects Type: by the media type registered for Extension, else (when check_content is set)
  // by sniffing the first 512 bytes at Path, else by the list of text extensions. A text file's
  // whole content goes to Content. A failure to open or read is returned; Type then keeps what
  // was set before the failure.
  Status GetFileType(bool check_content);

  // Sets Language from the extension and, for Markdown, AsciiDoc and reStructuredText, splits a
  // front matter off Content into Metadata. Never fails: a document whose front matter cannot
  // be split stays whole.
  Status GetEditor();

  // The lower-case hexadecimal digest of the content at Path: "md5", "sha1", "sha256" or
  // "sha512". A file that cannot be opened fails with that failure before the algorithm is
  // looked at; any other algorithm name gives ErrInvalidOption. The file is streamed.
  Result<std::string> Checksum(std::string_view algorithm) const;

  // Whether the editor may open the file: exactly when Type is "text".
  bool CanBeEdited() const { return Type == "text"; }

  // Reads the directory of this record (made by GetInfo) through the user's FileSystem into
  // Listing: every entry that the user's rules allow (tested on "/" and the entry's name), with
  // symbolic links followed and each item's type detected from its name (a text item carries its
  // whole content). The server's own files and links to them are left out. Listing stays none on
  // failure. Sort and Order are left for the caller.
  Status GetListing(const User& user);

  // ApplySort of the listing, when there is one.
  void ApplySort();

  static constexpr auto JsonFields() {
    using json::kInline;
    using json::kOmitEmpty;
    return std::tuple{json::MakeField("Kind", "kind", &File::Kind),
                      json::MakeField("Name", "name", &File::Name),
                      json::MakeField("Size", "size", &File::Size),
                      json::MakeField("URL", "url", &File::URL),
                      json::MakeField("Extension", "extension", &File::Extension),
                      json::MakeField("ModTime", "modified", &File::ModTime),
                      json::MakeField("Mode", "mode", &File::Mode),
                      json::MakeField("IsDir", "isDir", &File::IsDir),
                      json::MakeField("Path", "path", &File::Path),
                      json::MakeField("VirtualPath", "virtualPath", &File::VirtualPath),
                      json::MakeField("Type", "type", &File::Type),
                      json::MakeField("Content", "content", &File::Content, kOmitEmpty),
                      json::MakeField("Listing", "", &File::Listing, kInline),
                      json::MakeField("Metadata", "metadata", &File::Metadata, kOmitEmpty),
                      json::MakeField("Language", "language", &File::Language, kOmitEmpty)};
  }
};

struct Listing {
  std::optional<std::vector<File>> Items;  // none when nothing is shown
  int32_t NumDirs = 0;
  int32_t NumFiles = 0;
  std::string Sort;   // "name", "size" or "modified"; set by the HTTP interface
  std::string Order;  // "asc" or "desc"; set by the HTTP interface

  // Sorts Items in place by Sort and Order. "desc" reverses the order of "name", "size" or
  // "modified" and leaves the items as they are for any other Sort; any other Order sorts
  // ascending, by name for an unknown Sort. Ties may come out in any order.
  //   name:     directories first, then by the names in lower case, byte by byte;
  //   size:     by Size, a directory's counted 2^31 bytes less;
  //   modified: by ModTime.
  void ApplySort();

  static constexpr auto JsonFields() {
    return std::tuple{json::MakeField("Items", "items", &Listing::Items),
                      json::MakeField("NumDirs", "numDirs", &Listing::NumDirs),
                      json::MakeField("NumFiles", "numFiles", &Listing::NumFiles),
                      json::MakeField("Sort", "sort", &Listing::Sort),
                      json::MakeField("Order", "order", &Listing::Order)};
  }
};

// Makes the record of the virtual path (a request path, already stripped of the router's
// prefixes; it is kept as given in VirtualPath) for the user: URL, VirtualPath and Path always,
// and, when the user's FileSystem can stat the path (links followed), Name, Size, ModTime, Mode,
// IsDir and Extension. The stat's failure is returned unchanged.
Status GetInfo(std::string_view path, const User& user, File& file);

// Whether a name counts as text whatever its media type: its extension (or, without one, the
// whole name) is one of the known text extensions, compared exactly.
bool IsInTextExtensions(std::string_view name);

// The editor language of an extension given without its dot ("md" gives "markdown").
std::string EditorLanguage(std::string_view extension);

// The percent-escapes decoded; a "%" not followed by two hexadecimal digits fails.
Result<std::string> UnescapeURLPath(std::string_view path);

}  // namespace vantry
