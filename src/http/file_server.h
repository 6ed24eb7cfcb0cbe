// The one static file server, for the asset box below "/static" and for the preview of a built
// site. A file goes out with its content type (by extension, else sniffed from its first bytes),
// "Last-Modified", and the answers to conditional requests (304, 412) and byte ranges (206 with
// one range or a multipart body of several, 416); a directory as its index.html or else an HTML
// list of links to its entries; "index.html" and a wrong trailing slash are redirected to the
// canonical address. The server reads through a FileSource, so every source answers alike: the
// asset box (AssetBoxSource) and a directory of the server's file system
// (staticgen::DirectorySource), whose files are sent with sendfile, never held in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "http/handler.h"

namespace vantry {
class AssetBox;
}

namespace vantry::http {

// What a source says of a file or a directory.
struct SourceEntry {
  std::string name;  // the base name
  bool is_dir = false;
  int64_t mod_time = 0;  // seconds since 1970, UTC
};

// An open file of a source, read on from a position that starts at 0. Its size and time are
// those of the version that was opened, which is the one served, so a file that changes while it
// is served is never answered with the time of another version. One task uses it at a time.
class SourceFile {
 public:
  virtual ~SourceFile() = default;

  virtual int64_t Size() const = 0;
  virtual int64_t ModTime() const = 0;  // seconds since 1970, UTC
  // Copies up to n bytes from the position into buf and moves past them. Fewer than n only at the
  // end of the file; 0 there.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  // Moves the position to offset (0 to Size()).
  virtual Status Seek(int64_t offset) = 0;
  // Writes the next length bytes to w as (part of) the body and moves past them.
  virtual Status Send(ResponseWriter& w, int64_t length) = 0;
  // Whether moving back costs no more than moving on. A file that is inflated as it is read starts
  // again from its beginning for every move back; the parts of a multi-range answer are then read
  // in one pass, in the order of their starts, before they are sent.
  virtual bool random_access() const = 0;
};

// A read-only tree of files and directories, named by rooted, cleaned paths ("/", "/a/b.txt").
// A failure carries its kind: not found (ErrNotExist, or the system's "no such file" and "not a
// directory"), permission denied, or any other. Safe for concurrent use.
class FileSource {
 public:
  virtual ~FileSource() = default;

  // The file or directory at path.
  virtual Result<SourceEntry> Stat(const std::string& path) const = 0;
  // The entries directly inside the directory at path, in any order.
  virtual Result<std::vector<SourceEntry>> List(const std::string& path) const = 0;
  // Opens the file at path; a directory fails.
  virtual Result<std::unique_ptr<SourceFile>> Open(const std::string& path) const = 0;
};

// The asset box as a source: every entry and file carries the box's one modification time. The
// box must outlive the source.
class AssetBoxSource final : public FileSource {
 public:
  explicit AssetBoxSource(const AssetBox& box) : box_(box) {}

  Result<SourceEntry> Stat(const std::string& path) const override;
  Result<std::vector<SourceEntry>> List(const std::string& path) const override;
  Result<std::unique_ptr<SourceFile>> Open(const std::string& path) const override;

 private:
  const AssetBox& box_;
};

// Answers the request for path from source and writes the whole answer. path is rooted as the
// client wrote it, not yet cleaned ("" stands for "/"); cleaning it keeps every name inside the
// source. Redirects keep the request's query. A path the source lacks is answered 404 "404 page
// not found", one it refuses 403 "403 Forbidden", any other failure 500 "500 Internal Server
// Error", each as plain text with "X-Content-Type-Options: nosniff".
void ServeFiles(const FileSource& source, std::string_view path, ResponseWriter& w,
                const Request& r);

}  // namespace vantry::http
