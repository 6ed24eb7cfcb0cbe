// Downloads: a single file as it is, or a directory (or some entries of it) as an archive that
// is written completely to a temporary directory before the first byte goes out.
#include "api/download.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "api/archive.h"
#include "api/routes.h"
#include "core/context.h"
#include "core/file.h"
#include "core/user.h"
#include "fileutils/file.h"
#include "fileutils/fileutils.h"
#include "http/url.h"

namespace vantry::api {

namespace {

// A fresh directory in the system's temporary location, removed with everything in it when the
// owner goes, on every way out of the handler.
class TempDir {
 public:
  static Result<TempDir> Make() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vantry-download-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return Status::FromErrno(errno, "mkdtemp", tmpl);
    return TempDir(std::move(tmpl));
  }
  TempDir(TempDir&& o) noexcept : path_(std::exchange(o.path_, std::string())) {}
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    if (!path_.empty()) (void)fileutils::RemoveAll(path_);
  }
  const std::string& path() const { return path_; }

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

HandlerResult sendWholeFile(ResponseWriter& w, const std::string& path, bool copy_fails_500) {
  Result<fileutils::FileHandle> f = fileutils::FileHandle::Open(path, O_RDONLY);
  if (!f.ok()) return {500, f.status()};
  Result<fileutils::FileInfo> info = f->Stat();
  if (!info.ok()) return {500, info.status()};
  // The length is known: the client can show progress, and no chunk framing is needed.
  w.headers().Set("Content-Length", std::to_string(info->size));
  w.WriteHeader(200);
  Status s = w.SendFile(f->fd(), 0, info->size);
  if (!s.ok()) return {copy_fails_500 ? 500 : 0, s};
  return {0, {}};
}

HandlerResult downloadFileHandler(Context& ctx, ResponseWriter& w, Request& r) {
  const File& file = *ctx.File;
  if (r.QueryValue("inline") == "true") {
    w.headers().Set("Content-Disposition", "inline");
    // Shown by the browser, an uploaded page (HTML, SVG, XML) would run its scripts in this
    // application's origin and read the signed-in account's cookie. The sandbox gives it an
    // origin of its own and no scripts, and nosniff keeps the named type; images, audio, video
    // and PDF still show.
    w.headers().Set("Content-Security-Policy", "sandbox");
    w.headers().Set("X-Content-Type-Options", "nosniff");
  } else {
    w.headers().Set("Content-Disposition", AttachmentDisposition(file.Name));
  }
  return sendWholeFile(w, file.Path, /*copy_fails_500=*/true);
}

}  // namespace

std::string AttachmentDisposition(std::string_view name) {
  std::string value = "attachment; filename=\"";
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // A line break would end the header and start another; a quote would end the name early.
    value += (u < 0x20 || u == 0x7f || c == '"') ? '_' : c;
  }
  value += '"';
  return value;
}

HandlerResult downloadHandler(Context& ctx, ResponseWriter& w, Request& r) {
  const File& dir = *ctx.File;
  if (!dir.IsDir) return downloadFileHandler(ctx, w, r);

  const std::string format_name = r.QueryValue("format");
  std::vector<ArchiveSource> sources;
  // A name given twice goes in once: otherwise one short query could make the archive of a big
  // file any number of times its size.
  std::unordered_set<std::string> seen;
  const std::string files = r.QueryValue("files");
  size_t start = 0;
  for (;;) {
    const size_t comma = files.find(',', start);
    const std::string_view raw = std::string_view(files).substr(start, comma - start);
    std::optional<std::string> name = http::PercentDecode(raw, /*plus_is_space=*/true);
    if (!name) return {500, Status::Error("invalid URL escape in files: " + std::string(raw))};
    if (name->find('\0') != std::string::npos) {
      return {500, Status::Error("files: name holds a NUL character")};
    }
    const std::string cleaned = fileutils::SlashClean(*name);
    const std::string virtual_path = fileutils::JoinPath(dir.VirtualPath, cleaned);
    if (ctx.User && !ctx.User->Allowed(virtual_path)) {
      return {403, Status::Error("files: refused by the rules: " + virtual_path)};
    }
    if (seen.insert(cleaned).second) {
      sources.push_back({fileutils::JoinPath(dir.Path, cleaned), virtual_path});
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }

  Result<TempDir> temp = TempDir::Make();
  if (!temp.ok()) return {500, temp.status()};
  const std::optional<ArchiveFormat> format = ArchiveFormatFromName(format_name);
  if (!format) return {501, Status::Error("unknown archive format: " + format_name)};

  ArchiveFilter filter;
  if (ctx.User) {
    std::shared_ptr<const User> user = ctx.User;
    filter = [user](const std::string& virtual_path) { return user->Allowed(virtual_path); };
  }
  const std::string archive_path = temp->path() + "/temp";
  if (Status s = WriteArchive(*format, sources, filter, archive_path); !s.ok()) return {500, s};

  std::string name = dir.Name;
  if (name.empty() || name == ".") name = "download";
  w.headers().Set("Content-Disposition",
                  AttachmentDisposition(name + std::string(ArchiveExtension(*format))));
  return sendWholeFile(w, archive_path, /*copy_fails_500=*/false);
}

}  // namespace vantry::api
