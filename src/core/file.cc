/*
 * Fills a File record in steps: GetInfo joins a request path to the account's scope and copies
 * name, size, time and mode; GetFileType classifies the file and loads its content when it is
 * text; GetEditor picks the editor language and splits off front matter. The order matters, as
 * later steps read fields that earlier ones set. Classification goes by media type first and by a
 * fixed list of extensions second.
 */
#include "core/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/file_internal.h"
#include "core/front_matter.h"
#include "core/user.h"
#include "fileutils/dir.h"
#include "fileutils/file.h"
#include "fileutils/fileutils.h"
#include "http/mime.h"
#include "http/sniff.h"
#include "http/url.h"

namespace vantry {
namespace {

// In ascending byte order, for the halving search.
constexpr std::string_view kTextExtensions[] = {
    ".ad",   ".ada",      ".adoc", ".asciidoc", ".bas",      ".bash", ".bat",  ".c",    ".cc",
    ".cmd",  ".conf",     ".cpp",  ".cr",       ".cs",       ".css",  ".csv",  ".d",    ".f",
    ".f90",  ".h",        ".hh",   ".hpp",      ".htaccess", ".html", ".ini",  ".java", ".js",
    ".json", ".markdown", ".md",   ".mdown",    ".mmark",    ".nim",  ".php",  ".pl",   ".ps1",
    ".py",   ".rss",      ".rst",  ".rtf",      ".sass",     ".scss", ".sh",   ".sty",  ".tex",
    ".tml",  ".toml",     ".txt",  ".vala",     ".vapi",     ".xml",  ".yaml", ".yml",  "Caddyfile",
};
// Checks the count only; an entry out of byte order would still compile and could make the binary
// search miss names that are listed.
static_assert(std::size(kTextExtensions) == 54);

// An empty media type fails every prefix test, so the name alone then decides. The same holds for
// a type such as application/json, which becomes text through ".json" in the list.
std::string_view typeClass(std::string_view media_type, std::string_view name) {
  if (media_type.starts_with("video")) return "video";
  if (media_type.starts_with("audio")) return "audio";
  if (media_type.starts_with("image")) return "image";
  if (media_type.starts_with("text")) return "text";
  if (media_type.starts_with("application/javascript")) return "text";
  return IsInTextExtensions(name) ? "text" : "blob";
}

// A dirfd below zero means opening by file.Path; otherwise name is looked up in that directory and
// must not be null.
Result<fileutils::FileHandle> openContent(const File& file, int dirfd, const char* name) {
  // Non-blocking, so that a named pipe cannot hold the request; it reads as empty.
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (dirfd < 0) return fileutils::FileHandle::Open(file.Path, kFlags);
  const int fd = ::openat(dirfd, name, kFlags);
  if (fd < 0) return Status::FromErrno(errno, "open", file.Path);
  return fileutils::FileHandle(fd, file.Path);
}

}  // namespace

bool IsInTextExtensions(std::string_view name) {
  std::string_view ext = http::ExtensionOf(name);
  // A name without an extension is compared whole, which is how "Caddyfile" matches. Case counts
  // in the comparison.
  if (ext.empty()) ext = name;
  return std::binary_search(std::begin(kTextExtensions), std::end(kTextExtensions), ext);
}

// Takes the extension without its dot. An extension not listed here is returned unchanged, so
// "yml" and "yaml" both give "yaml", and "py" stays "py".
std::string EditorLanguage(std::string_view ext) {
  if (ext.empty()) return "text";
  if (ext == "ad" || ext == "adoc" || ext == "asciidoc") return "asciidoc";
  if (ext == "go") return "golang";
  if (ext == "js") return "javascript";
  if (ext == "md" || ext == "markdown" || ext == "mdown" || ext == "mmark") return "markdown";
  if (ext == "htm" || ext == "html" || ext == "xml") return "htmlmixed";
  if (ext == "rst") return "rst";
  if (ext == "yml") return "yaml";
  return std::string(ext);
}

Result<std::string> UnescapeURLPath(std::string_view path) {
  std::optional<std::string> out = http::PercentDecode(path, /*plus_is_space=*/false);
  if (!out) {
    return Status(std::make_error_code(std::errc::invalid_argument),
                  "invalid URL escape in \"" + std::string(path) + "\"");
  }
  return std::move(*out);
}

Status GetInfo(std::string_view path, const User& user, File& file) {
  // Drops whatever an earlier call left in the record. URL, VirtualPath and Path are set before
  // Stat and so remain filled when it fails.
  file = File{};
  file.URL = "/files";
  http::AppendEscapedURLPath(file.URL, path);
  file.VirtualPath = std::string(path);
  // An empty scope is the working directory, as for the scope's FileSystem; joined to nothing
  // it would name the server's root instead.
  file.Path = fileutils::JoinPath(user.Scope.empty() ? std::string_view(".") : user.Scope,
                                  fileutils::SlashClean(path));
  if (!user.FileSystem) return Status::Error("the account has no file system");

  Result<fileutils::FileInfo> info = user.FileSystem->Stat(path);
  if (!info.ok()) return info.status();
  file.Name = std::move(info->name);
  file.Size = info->size;
  file.ModTime = Time::FromUnix(info->mtime_sec, info->mtime_nsec);
  file.Mode = info->mode;
  file.IsDir = info->is_dir();
  file.Extension = std::string(http::ExtensionOf(file.Name));
  // The URL of a directory ends in exactly one added slash at most: "/files/docs" becomes
  // "/files/docs/", and a URL that already ends in one is left alone.
  if (file.IsDir && (file.URL.empty() || file.URL.back() != '/')) file.URL.push_back('/');
  return {};
}

namespace internal {

Status DetectFileType(File& file, bool check_content, int dirfd, const char* name,
                      bool known_regular) {
  std::string_view media_type = http::TypeByExtension(file.Extension);
  fileutils::FileHandle handle;
  std::string head;
  bool whole_in_head = false;
  // The start of the file is read only when the extension tells nothing and the caller asked for
  // it; otherwise the type is settled without opening the file.
  if (media_type.empty() && check_content) {
    Result<fileutils::FileHandle> opened = openContent(file, dirfd, name);
    if (!opened.ok()) return opened.status();
    handle = std::move(*opened);
    head.resize(http::kSniffLen);
    Result<size_t> n = handle.ReadFull(head.data(), head.size());
    if (!n.ok()) return n.status();
    whole_in_head = *n < head.size();  // the end was reached
    head.resize(*n);
    media_type = http::DetectContentType(head);
  }
  file.Type = std::string(typeClass(media_type, file.Name));
  // Type is set before the text is loaded and stays set when that fails. For video, audio, image
  // and blob, Content is left untouched.
  if (file.Type != "text") return {};

  // A directory has no content to read; say so without asking the system.
  if (file.IsDir) return Status::FromErrno(EISDIR, "read", file.Path);
  if (whole_in_head) {
    file.Content = std::move(head);
    return {};
  }
  if (!handle.is_open()) {
    Result<fileutils::FileHandle> opened = openContent(file, dirfd, name);
    if (!opened.ok()) return opened.status();
    handle = std::move(*opened);
  }
  int64_t size = file.Size;
  bool regular = known_regular;
  // A caller that passes known_regular vouches for the kind of file and for file.Size, which saves
  // the fstat. For the others, kind and size come from the open handle and not from the record.
  if (!known_regular) {
    struct stat st;
    if (::fstat(handle.fd(), &st) != 0) return Status::FromErrno(errno, "stat", file.Path);
    // A device behind a text name could be read forever.
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
      return Status(std::make_error_code(std::errc::invalid_argument),
                    "read " + file.Path + ": not a regular file");
    }
    size = static_cast<int64_t>(st.st_size);
    regular = S_ISREG(st.st_mode);
  }
  Result<std::string> rest = handle.ReadAll(size, regular);
  if (!rest.ok()) return rest.status();
  // An empty head means that nothing was sniffed and the read began at the start of the file.
  // Otherwise the handle already stood behind head, so both parts are joined.
  if (head.empty()) {
    file.Content = std::move(*rest);
  } else {
    file.Content = std::move(head);
    file.Content.append(*rest);
  }
  return {};
}

}  // namespace internal

Status File::GetFileType(bool check_content) {
  return internal::DetectFileType(*this, check_content, -1, nullptr, /*known_regular=*/false);
}

// Needs Extension and Content, so GetInfo and GetFileType come first. Where front matter is found,
// it moves to Metadata and Content keeps only the body.
Status File::GetEditor() {
  std::string_view ext = Extension;
  if (!ext.empty() && ext[0] == '.') ext.remove_prefix(1);
  Language = EditorLanguage(ext);
  if (Language != "markdown" && Language != "asciidoc" && Language != "rst") return {};
  // Testing for the opening marks first spares plain documents the split. If SplitFrontMatter
  // returns false, Content and Metadata stay as they were.
  if (!Content.starts_with("---") && !Content.starts_with("+++") && !Content.starts_with("{")) {
    return {};
  }
  std::string front, body;
  if (SplitFrontMatter(Content, &front, &body)) {
    Metadata = std::move(front);
    Content = std::move(body);
  }
  return {};
}

void File::ApplySort() {
  // A record without a listing is left as it is.
  if (Listing) Listing->ApplySort();
}

}  // namespace vantry
