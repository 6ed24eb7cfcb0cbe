// The files compiled into the executable: the built browser application, with its page
// templates and icons. Generated at build time (embed.cmake); read-only for the whole process.
#pragma once

#include <span>
#include <string_view>

namespace vantry::assets {

struct EmbeddedFile {
  const char* path;  // slash-separated, relative to the box's root, no leading slash
  const unsigned char* begin;
  const unsigned char* end;

  std::string_view content() const {
    return {reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin)};
  }
};

// Every embedded file, sorted by path.
std::span<const EmbeddedFile> EmbeddedFiles();

}  // namespace vantry::assets
