// The files compiled into the executable: the built browser application, with its page
// templates and icons. Generated at build time (embed.cmake); read-only for the whole process.
// Files that compress well are stored as a gzip stream of their content, the others as they are.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vantry::assets {

struct EmbeddedFile {
  const char* path;            // slash-separated, relative to the box's root, no leading slash
  const unsigned char* begin;  // the stored bytes
  const unsigned char* end;
  int64_t size;  // the file's own size
  bool gzipped;  // stored as a gzip stream; else the stored bytes are the file

  std::string_view stored() const {
    return {reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin)};
  }
};

// Every embedded file, sorted by path.
std::span<const EmbeddedFile> EmbeddedFiles();

}  // namespace vantry::assets
