// Reading back archives that the handlers wrote, for the tests.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <utility>
#include <vector>

namespace vantry::api::testing {

// The entry's name as stored: the reader converts names through the locale, which may fail in
// the C locale for names beyond ASCII.
inline std::string ArchiveEntryName(struct archive_entry* e) {
  if (const char* n = archive_entry_pathname(e)) return n;
  if (const char* n = archive_entry_pathname_utf8(e)) return n;
  return "<unreadable>";
}

// Entry names and contents of an archive held in memory, in archive order; empty when the data
// is no archive.
inline std::vector<std::pair<std::string, std::string>> ArchiveEntries(const std::string& data) {
  struct archive* a = archive_read_new();
  archive_read_support_format_all(a);
  archive_read_support_filter_all(a);
  std::vector<std::pair<std::string, std::string>> out;
  if (archive_read_open_memory(a, data.data(), data.size()) != ARCHIVE_OK) {
    archive_read_free(a);
    return out;
  }
  struct archive_entry* e;
  for (int r; (r = archive_read_next_header(a, &e)) == ARCHIVE_OK || r == ARCHIVE_WARN;) {
    std::string content;
    char buf[4096];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) content.append(buf, n);
    out.emplace_back(ArchiveEntryName(e), content);
  }
  archive_read_free(a);
  return out;
}

inline std::vector<std::string> ArchiveNames(const std::string& data) {
  std::vector<std::string> names;
  for (auto& [name, content] : ArchiveEntries(data)) names.push_back(name);
  return names;
}

}  // namespace vantry::api::testing
