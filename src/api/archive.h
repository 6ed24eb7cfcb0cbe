// Archive writer for directory downloads: ZIP, TAR and TAR compressed with gzip, xz or bzip2.
//
// WriteArchive walks its sources and writes one complete archive file; the caller streams that
// file to the client only after it succeeded, so a failure never leaves a partial archive on
// the wire. Stateless; any number of threads may write archives at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace vantry::api {

enum class ArchiveFormat { kZip, kTar, kTarGz, kTarXz, kTarBz2 };

// The format named by the "format" query value ("" and "true" mean zip); nullopt when unknown.
std::optional<ArchiveFormat> ArchiveFormatFromName(std::string_view name);

// The download name's extension with its dot: ".zip", ".tar", ".tar.gz", ".tar.xz", ".tar.bz2".
std::string_view ArchiveExtension(ArchiveFormat format);

// Whether a ZIP entry of this base name is stored rather than deflated (already compressed media
// and archives, judged by the lower-cased extension).
bool ZipStoresUncompressed(std::string_view name);

// One source of an archive: a file or directory of the server, and the path that the acting
// user's rules judge it by.
struct ArchiveSource {
  std::string real_path;
  std::string virtual_path;  // rooted; entries below a directory append "/" and their path
};

// Decides whether an entry, named by its virtual path, goes into the archive. An empty filter
// lets everything in.
using ArchiveFilter = std::function<bool(const std::string& virtual_path)>;

// Writes the archive of the sources, in the order given, into the file out_path (created or
// truncated). A directory source is walked depth first, names in byte order, links not
// followed; a refused directory is left out with everything below it, and so are the server's own
// files and links to them. Any source that is missing (or one of the server's files) or
// unreadable, any entry whose path grows too long to name (PATH_MAX) and any write failure gives
// an error; the file is then incomplete.
Status WriteArchive(ArchiveFormat format, const std::vector<ArchiveSource>& sources,
                    const ArchiveFilter& filter, const std::string& out_path);

}  // namespace vantry::api
