// The search of a directory tree by name: parsing the search text into options, and the walk
// that judges every entry with them.
//
// SearchOptions are values; Walk runs in the caller's thread and calls back for each result as
// it is found, so the first results can go out before the walk ends.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace vantry::api {

// Media type registered for an extension (with its dot), or empty when none is known.
using MediaTypeLookup = std::function<std::string(std::string_view extension)>;

// A test of an entry's matching text.
using SearchCondition = std::function<bool(std::string_view path)>;

struct SearchOptions {
  bool CaseInsensitive = false;
  std::vector<SearchCondition> Conditions;
  std::vector<std::string> Terms;
};

// Reads "case:insensitive", "type:<word>" and the terms (one quoted phrase, or words split at
// every single space). media_type serves the image, audio and video conditions.
SearchOptions ParseSearch(std::string_view text, MediaTypeLookup media_type);

// Whether an entry's relative path passes the conditions and terms of the options.
bool SearchMatches(const SearchOptions& options, std::string_view relative_path);

// Walks the tree below root (itself first, however deep), depth first, names in byte order,
// links not followed. Each entry that matches and that allowed() accepts by its virtual path
// (virtual_dir joined with the relative path) is handed to emit with its kind and relative path
// ("" for the root). Unreadable entries are skipped, and so are the server's own files and links
// to them. The walk stops when emit returns false.
void SearchWalk(const std::string& root, const std::string& virtual_dir,
                const SearchOptions& options,
                const std::function<bool(const std::string& virtual_path)>& allowed,
                const std::function<bool(bool is_dir, const std::string& path)>& emit);

}  // namespace vantry::api
