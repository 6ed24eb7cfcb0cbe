#include "core/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/file_internal.h"
#include "core/front_matter.h"
#include "core/mime.h"
#include "core/user.h"
#include "fileutils/dir.h"
#include "fileutils/file.h"
#include "fileutils/fileutils.h"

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
static_assert(std::size(kTextExtensions) == 54);

std::string_view typeClass(std::string_view media_type, std::string_view name) {
  if (media_type.starts_with("video")) return "video";
  if (media_type.starts_with("audio")) return "audio";
  if (media_type.starts_with("image")) return "image";
  if (media_type.starts_with("text")) return "text";
  if (media_type.starts_with("application/javascript")) return "text";
  return IsInTextExtensions(name) ? "text" : "blob";
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<fileutils::FileHandle> openContent(const File& file, int dirfd, const char* name) {
  // Non-blocking, so that a named pipe cannot hold the request; it reads as empty.
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (dirfd < 0) return fileutils::FileHandle::Open(file.Path, kFlags);
  const int fd = ::openat(dirfd, name, kFlags);
  if (fd < 0) return Status::FromErrno(errno, "open", file.Path);
  return fileutils::FileHandle(fd, file.Path);
}

}  // namespace

std::string_view ExtensionOf(std::string_view name) {
  for (size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    if (c == '/') break;
    if (c == '.') return name.substr(i - 1);
  }
  return {};
}

bool IsInTextExtensions(std::string_view name) {
  std::string_view ext = ExtensionOf(name);
  if (ext.empty()) ext = name;
  return std::binary_search(std::begin(kTextExtensions), std::end(kTextExtensions), ext);
}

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

void AppendEscapedURLPath(std::string& out, std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : path) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~' || c == '$' || c == '&' ||
                      c == '+' || c == ',' || c == '/' || c == ':' || c == ';' || c == '=' ||
                      c == '@';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

std::string EscapeURLPath(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 8);
  AppendEscapedURLPath(out, path);
  return out;
}

Result<std::string> UnescapeURLPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out.push_back(path[i]);
      continue;
    }
    const int hi = i + 1 < path.size() ? hexValue(path[i + 1]) : -1;
    const int lo = i + 2 < path.size() ? hexValue(path[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      return Status(std::make_error_code(std::errc::invalid_argument),
                    "invalid URL escape \"" + std::string(path.substr(i, 3)) + "\"");
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

Status GetInfo(std::string_view path, const User& user, File& file) {
  file = File{};
  file.URL = "/files";
  AppendEscapedURLPath(file.URL, path);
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
  file.Extension = std::string(ExtensionOf(file.Name));
  if (file.IsDir && (file.URL.empty() || file.URL.back() != '/')) file.URL.push_back('/');
  return {};
}

namespace internal {

Status DetectFileType(File& file, bool check_content, int dirfd, const char* name,
                      bool known_regular) {
  std::string_view media_type = TypeByExtension(file.Extension);
  fileutils::FileHandle handle;
  std::string head;
  bool whole_in_head = false;
  if (media_type.empty() && check_content) {
    Result<fileutils::FileHandle> opened = openContent(file, dirfd, name);
    if (!opened.ok()) return opened.status();
    handle = std::move(*opened);
    head.resize(kSniffLen);
    Result<size_t> n = handle.ReadFull(head.data(), head.size());
    if (!n.ok()) return n.status();
    whole_in_head = *n < head.size();  // the end was reached
    head.resize(*n);
    media_type = DetectContentType(head);
  }
  file.Type = std::string(typeClass(media_type, file.Name));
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
  if (!known_regular) {
    struct stat st;
    if (::fstat(handle.fd(), &st) != 0) return Status::FromErrno(errno, "stat", file.Path);
    // A device behind a text name could be read forever.
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
      return Status(std::make_error_code(std::errc::invalid_argument),
                    "read " + file.Path + ": not a regular file");
    }
    size = static_cast<int64_t>(st.st_size);
  }
  Result<std::string> rest = handle.ReadAll(size);
  if (!rest.ok()) return rest.status();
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

Status File::GetEditor() {
  std::string_view ext = Extension;
  if (!ext.empty() && ext[0] == '.') ext.remove_prefix(1);
  Language = EditorLanguage(ext);
  if (Language != "markdown" && Language != "asciidoc" && Language != "rst") return {};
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
  if (Listing) Listing->ApplySort();
}

}  // namespace vantry
