// A directory of the server's file system as a source of the one file server: the preview of a
// built site. Names are resolved below the directory as in every scope (fileutils::Dir: never
// above it, none with a NUL) and symbolic links are followed, as the files of a built site may be
// links. A file is sent from its descriptor with sendfile, never read into memory. Safe for
// concurrent use; it holds nothing but the directory's path.
#pragma once

#include <string>
#include <vector>

#include "fileutils/dir.h"
#include "http/file_server.h"

namespace vantry::staticgen {

class DirectorySource final : public http::FileSource {
 public:
  explicit DirectorySource(std::string root) : dir_(std::move(root)) {}

  Result<http::SourceEntry> Stat(const std::string& path) const override;
  Result<std::vector<http::SourceEntry>> List(const std::string& path) const override;
  Result<std::unique_ptr<http::SourceFile>> Open(const std::string& path) const override;

 private:
  fileutils::Dir dir_;
};

}  // namespace vantry::staticgen
