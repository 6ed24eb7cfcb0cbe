#include "api/search_match.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/strings.h"
#include "fileutils/dir_chain.h"
#include "fileutils/protected_files.h"
#include "http/mime.h"

namespace vantry::api {

namespace {

constexpr std::string_view kCaseInsensitive = "case:insensitive";
constexpr std::string_view kCaseSensitive = "case:sensitive";
constexpr std::string_view kTypePrefix = "type:";

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string removeAll(std::string s, std::string_view what) {
  std::string out;
  size_t from = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, from)) {
    out.append(s, from, at - from);
    from = at + what.size();
  }
  out.append(s, from, std::string::npos);
  return out;
}

SearchCondition mediaCondition(MediaTypeLookup media_type, std::string prefix) {
  return [media_type = std::move(media_type), prefix = std::move(prefix)](std::string_view path) {
    const std::string_view ext = http::ExtensionOf(path);
    if (ext.empty() || !media_type) return false;
    return media_type(ext).rfind(prefix, 0) == 0;
  };
}

SearchCondition extensionCondition(std::string word) {
  return
      [ext = "." + std::move(word)](std::string_view path) { return http::ExtensionOf(path) == ext; };
}

struct DirEntry {
  std::string name;
  bool is_dir;
};

// The entries of an open directory in byte order, but for the server's own files and links to
// them. The kind comes from the directory itself where the file system records it, and so does
// the inode number that rules out nearly every file as one of the server's, so a walk needs no
// stat per file.
std::vector<DirEntry> readEntries(DIR* dir) {
  std::vector<DirEntry> out;
  const ProtectedFiles& own = ProtectedFiles::Process();
  while (struct dirent* d = ::readdir(dir)) {
    std::string_view n = d->d_name;
    if (n == "." || n == "..") continue;
    bool is_dir = d->d_type == DT_DIR;
    if (d->d_type == DT_LNK && !own.empty()) {
      // Judged by what it leads to; a link that leads nowhere is no file of the server's.
      struct stat st;
      if (::fstatat(::dirfd(dir), d->d_name, &st, 0) == 0 && own.Holds(st)) continue;
    } else if (d->d_type == DT_UNKNOWN || (!is_dir && own.MayHold(d->d_ino))) {
      struct stat st;
      if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (own.HoldsEntry(::dirfd(dir), d->d_name, st)) continue;
      is_dir = S_ISDIR(st.st_mode);
    }
    out.push_back({std::string(n), is_dir});
  }
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

struct Walker {
  const std::string& virtual_dir;
  const SearchOptions& options;
  const std::function<bool(const std::string&)>& allowed;
  const std::function<bool(bool, const std::string&)>& emit;

  std::string virtualPath(const std::string& rel) const {
    if (rel.empty()) return virtual_dir;
    if (!virtual_dir.empty() && virtual_dir.back() == '/') return virtual_dir + rel;
    return virtual_dir + "/" + rel;
  }

  // Judges one entry by its relative path, backslashes already turned into slashes; false once
  // emit asked to stop.
  bool judge(bool is_dir, const std::string& rel) {
    if (!SearchMatches(options, rel)) return true;
    if (allowed && !allowed(virtualPath(rel))) return true;
    return emit(is_dir, rel);
  }

  // Walks below the directory root, depth first with one level of state per directory on the
  // way down (not a recursion), each directory opened from its parent (see DirChain), so the walk
  // reaches any depth. A refused or unmatched directory is still entered: its entries are judged
  // one by one. One that cannot be read is passed over.
  void walk(const std::string& root) {
    fileutils::DirChain chain(AT_FDCWD);
    if (!chain.Enter(root.c_str(), root).ok()) return;
    struct Level {
      std::vector<DirEntry> entries;
      size_t next = 0;
      size_t rel_len = 0;  // where its path relative to the root ends in rel
    };
    std::vector<Level> levels;
    levels.push_back({readEntries(chain.stream())});
    std::string rel;
    while (!levels.empty()) {
      Level& level = levels.back();
      if (level.next == level.entries.size()) {
        levels.pop_back();
        if (!chain.Leave(root).ok()) return;  // lost the way up: nothing above can be finished
        continue;
      }
      const DirEntry& e = level.entries[level.next++];
      rel.resize(level.rel_len);
      if (!rel.empty()) rel.push_back('/');
      // Only the new name gets its backslashes turned, so that a deep walk costs no pass over
      // the whole path per entry.
      const size_t from = rel.size();
      rel.append(e.name);
      std::replace(rel.begin() + static_cast<std::ptrdiff_t>(from), rel.end(), '\\', '/');
      if (!judge(e.is_dir, rel)) return;
      if (e.is_dir && chain.Enter(e.name.c_str(), e.name).ok()) {
        levels.push_back({readEntries(chain.stream()), 0, rel.size()});
      }
    }
  }
};

}  // namespace

SearchOptions ParseSearch(std::string_view input, MediaTypeLookup media_type) {
  SearchOptions options;
  std::string text(input);
  options.CaseInsensitive = text.find(kCaseInsensitive) != std::string::npos;
  text = std::string(
      TrimSpace(removeAll(removeAll(std::move(text), kCaseInsensitive), kCaseSensitive)));

  // "type:" followed by a run of word characters; matches do not overlap.
  std::unordered_set<std::string> condition_words;
  std::string rest;
  size_t from = 0;
  for (size_t at = text.find(kTypePrefix); at != std::string::npos;
       at = text.find(kTypePrefix, at + 1)) {
    if (at < from) continue;
    size_t end = at + kTypePrefix.size();
    while (end < text.size() && isWordChar(text[end])) ++end;
    if (end == at + kTypePrefix.size()) continue;
    const std::string word = text.substr(at + kTypePrefix.size(), end - at - kTypePrefix.size());
    // Any one condition is enough, so a repeated word adds nothing but work for every entry.
    const bool is_new = condition_words.insert(word == "music" ? "audio" : word).second;
    if (is_new && word == "image") {
      options.Conditions.push_back(mediaCondition(media_type, "image"));
    } else if (is_new && (word == "audio" || word == "music")) {
      options.Conditions.push_back(mediaCondition(media_type, "audio"));
    } else if (is_new && word == "video") {
      options.Conditions.push_back(mediaCondition(media_type, "video"));
    } else if (is_new) {
      options.Conditions.push_back(extensionCondition(word));
    }
    rest.append(text, from, at - from);
    from = end;
    at = end - 1;
  }
  rest.append(text, from, std::string::npos);
  text = std::move(rest);

  // Letter case folds for ASCII only: names in other scripts match as written.
  if (options.CaseInsensitive) text = ToLower(text);
  text = std::string(TrimSpace(text));
  if (text.empty()) return options;
  if (text.size() >= 1 && text.front() == '"' && text.back() == '"') {
    options.Terms.push_back(text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string());
    return options;
  }
  // Any one term is enough too: each is kept once.
  std::unordered_set<std::string_view> seen;
  size_t start = 0;
  for (;;) {
    const size_t space = text.find(' ', start);
    const std::string_view term = std::string_view(text).substr(start, space - start);
    if (seen.insert(term).second) options.Terms.emplace_back(term);
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return options;
}

bool SearchMatches(const SearchOptions& options, std::string_view relative_path) {
  if (options.Conditions.empty() && options.Terms.empty()) return true;
  const std::string text =
      options.CaseInsensitive ? ToLower(relative_path) : std::string(relative_path);
  if (!options.Conditions.empty() &&
      std::none_of(options.Conditions.begin(), options.Conditions.end(),
                   [&](const SearchCondition& c) { return c(text); })) {
    return false;
  }
  if (!options.Terms.empty() &&
      std::none_of(options.Terms.begin(), options.Terms.end(),
                   [&](const std::string& t) { return text.find(t) != std::string::npos; })) {
    return false;
  }
  return true;
}

void SearchWalk(const std::string& root, const std::string& virtual_dir,
                const SearchOptions& options,
                const std::function<bool(const std::string& virtual_path)>& allowed,
                const std::function<bool(bool is_dir, const std::string& path)>& emit) {
  struct stat st;
  // A NUL would cut the path short and walk a place that the rules never saw.
  if (root.empty() || root.find('\0') != std::string::npos) return;
  if (::lstat(root.c_str(), &st) != 0) return;
  if (ProtectedFiles::Process().HoldsEntry(AT_FDCWD, root.c_str(), st)) return;
  Walker walker{virtual_dir, options, allowed, emit};
  if (!walker.judge(S_ISDIR(st.st_mode), "")) return;
  if (S_ISDIR(st.st_mode)) walker.walk(root);
}

}  // namespace vantry::api
