/*
 * Turns a search text into filters and runs them over a directory tree. ParseSearch takes the case
 * and type markers out of the text and makes terms of what is left; SearchWalk then goes depth
 * first from the root, testing each path relative to it with SearchMatches, then with the caller's
 * permission check, and emits those that pass. The options are only read during a walk, and emit
 * can end it early.
 */
#include "http/search_match.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace vantry::http {

namespace {

constexpr std::string_view kCaseInsensitive = "case:insensitive";
// Taken out of the text without further effect: case counts unless kCaseInsensitive occurs, which
// wins when both are given.
constexpr std::string_view kCaseSensitive = "case:sensitive";
constexpr std::string_view kTypePrefix = "type:";

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// One pass from left to right; text that joins up around a removed piece is not searched again.
// what must not be empty, or from would stop advancing and the loop would not end.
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

// Letter case folds for ASCII only: names in other scripts match as written.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // The bytes of a multi-byte UTF-8 character lie outside A to Z, so such characters stay whole.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The condition outlives the parse, so it owns its lookup and prefix. rfind from position 0 tests
// the start alone: "image" accepts "image/png". Without a lookup nothing matches.
SearchCondition mediaCondition(MediaTypeLookup media_type, std::string prefix) {
  return [media_type = std::move(media_type), prefix = std::move(prefix)](std::string_view path) {
    const std::string_view ext = PathExtension(path);
    if (ext.empty() || !media_type) return false;
    return media_type(ext).rfind(prefix, 0) == 0;
  };
}

SearchCondition extensionCondition(std::string word) {
  return
      [ext = "." + std::move(word)](std::string_view path) { return PathExtension(path) == ext; };
}

// The directory is closed before the walk goes deeper, so nesting does not pile up open
// descriptors. Sorting by bytes gives a repeatable order.
std::vector<std::string> sortedNames(const std::string& dir_path, bool* ok) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(dir_path.c_str());
  if (dir == nullptr) {
    *ok = false;
    return names;
  }
  while (struct dirent* d = ::readdir(dir)) {
    std::string_view n = d->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  *ok = true;
  return names;
}

// Holds references to the arguments of SearchWalk, so it must not outlive that call.
struct Walker {
  const std::string& root;
  const std::string& virtual_dir;
  const SearchOptions& options;
  const std::function<bool(const std::string&)>& allowed;
  const std::function<bool(bool, const std::string&)>& emit;

  std::string relative(const std::string& path) const {
    // With root "/srv", "/srv/a/b" gives "a/b" and the root itself "". The min keeps substr from
    // throwing on a path shorter than root.
    std::string rel = path.substr(std::min(root.size(), path.size()));
    if (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return rel;
  }

  std::string virtualPath(const std::string& rel) const {
    if (rel.empty()) return virtual_dir;
    if (!virtual_dir.empty() && virtual_dir.back() == '/') return virtual_dir + rel;
    return virtual_dir + "/" + rel;
  }

  // Returns false once emit asked to stop.
  bool visit(const std::string& path) {
    struct stat st;
    // lstat does not follow links: a link to a directory counts as a plain entry and is not
    // entered, so links cannot make the walk loop.
    if (::lstat(path.c_str(), &st) != 0) return true;
    const bool is_dir = S_ISDIR(st.st_mode);
    const std::string rel = relative(path);
    // The root is tested too, as "", and so is emitted when there are no filters. An empty allowed
    // lets everything through.
    if (SearchMatches(options, rel) && (!allowed || allowed(virtualPath(rel)))) {
      if (!emit(is_dir, rel)) return false;
    }
    if (!is_dir) return true;
    // A refused or unmatched directory is still entered: its entries are judged one by one.
    bool ok = false;
    const std::vector<std::string> names = sortedNames(path, &ok);
    for (const std::string& name : names) {
      const std::string child = path.back() == '/' ? path + name : path + "/" + name;
      if (!visit(child)) return false;
    }
    return true;
  }
};

}  // namespace

// Looks past the last slash first, so "a.b/c" has no extension; ".profile" is all extension. The
// view points into path.
std::string_view PathExtension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return {};
  return last.substr(dot);
}

SearchOptions ParseSearch(std::string_view input, MediaTypeLookup media_type) {
  SearchOptions options;
  std::string text(input);
  options.CaseInsensitive = text.find(kCaseInsensitive) != std::string::npos;
  text = trim(removeAll(removeAll(std::move(text), kCaseInsensitive), kCaseSensitive));

  // "type:" followed by a run of word characters; matches do not overlap.
  std::string rest;
  size_t from = 0;
  for (size_t at = text.find(kTypePrefix); at != std::string::npos;
       at = text.find(kTypePrefix, at + 1)) {
    if (at < from) continue;
    size_t end = at + kTypePrefix.size();
    while (end < text.size() && isWordChar(text[end])) ++end;
    // A bare "type:" makes no condition and stays in the text as something to search for.
    if (end == at + kTypePrefix.size()) continue;
    const std::string word = text.substr(at + kTypePrefix.size(), end - at - kTypePrefix.size());
    if (word == "image") {
      options.Conditions.push_back(mediaCondition(media_type, "image"));
    } else if (word == "audio" || word == "music") {
      options.Conditions.push_back(mediaCondition(media_type, "audio"));
    } else if (word == "video") {
      options.Conditions.push_back(mediaCondition(media_type, "video"));
    } else {
      options.Conditions.push_back(extensionCondition(word));
    }
    // Keeps the text between markers: for "type:image cat", from becomes 10 and " cat" is left for
    // the terms.
    rest.append(text, from, at - from);
    from = end;
    at = end - 1;
  }
  rest.append(text, from, std::string::npos);
  text = std::move(rest);

  if (options.CaseInsensitive) text = lower(text);
  text = trim(text);
  if (text.empty()) return options;
  // Quotes around all the remaining text make it one term, spaces included.
  if (text.size() >= 1 && text.front() == '"' && text.back() == '"') {
    options.Terms.push_back(text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string());
    return options;
  }
  size_t start = 0;
  for (;;) {
    const size_t space = text.find(' ', start);
    // For "red cat" the cuts are "red" and "cat"; at the last, npos minus start exceeds what is
    // left, and substr stops at the end.
    options.Terms.push_back(text.substr(start, space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return options;
}

// One condition and one term are enough, but both groups must pass; an empty group passes. Terms
// may match in directory names too, as the whole relative path is searched.
bool SearchMatches(const SearchOptions& options, std::string_view relative_path) {
  const std::string text =
      options.CaseInsensitive ? lower(relative_path) : std::string(relative_path);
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
  Walker walker{root, virtual_dir, options, allowed, emit};
  walker.visit(root);
}

}  // namespace vantry::http
