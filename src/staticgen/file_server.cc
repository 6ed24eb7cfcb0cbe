/*
 * Answers a request for a path below a directory with a redirect, a file, an index page or a
 * generated listing. ServeDirectory first settles the form of the URL by redirects, so that
 * relative links resolve against the right base, and only then reads content. A file is read into
 * memory whole before any header goes out, so a read error can still become an error status.
 * serveContent then tests for 304, 416 and 206 in that order and otherwise sends 200. Calls share
 * no state of their own; everything lives in locals and the response writer.
 */
#include "staticgen/file_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "base/time.h"
#include "core/mime.h"
#include "fileutils/fileutils.h"
#include "staticgen/site.h"

namespace vantry::staticgen {
namespace {

void plainError(http::ResponseWriter& w, std::string_view text, int status) {
  // The caller may already have set this date for content that will now not be sent, and the error
  // must not carry it.
  w.headers().Remove("Last-Modified");
  w.headers().Set("Content-Type", "text/plain; charset=utf-8");
  w.headers().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(text);
  body.push_back('\n');
  (void)w.Write(body);
}

void errorFor(http::ResponseWriter& w, int err) {
  // ENOTDIR arises when a file is used as a directory, as in "/a.txt/b"; for the client that is
  // simply a missing page.
  if (err == ENOENT || err == ENOTDIR) {
    plainError(w, "404 page not found", 404);
  } else if (err == EACCES || err == EPERM) {
    plainError(w, "403 Forbidden", 403);
  } else {
    plainError(w, "500 Internal Server Error", 500);
  }
}

// The targets passed in are relative, so they hold under whatever prefix the directory is served.
// The query is added again because a relative reference would drop it.
void localRedirect(http::ResponseWriter& w, const http::Request& r, std::string target) {
  if (!r.raw_query.empty()) target += "?" + r.raw_query;
  w.headers().Set("Location", target);
  w.WriteHeader(301);
}

// "/a/b/" gives "b". For "/" the stripping stops at one character and the result is empty.
std::string baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Escapes a name for use as a relative link: everything but unreserved characters and "/".
std::string linkEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      // Room for '%', two digits and the closing NUL. As c is unsigned, a byte such as 0xC3 prints
      // as "%C3" and is not sign-extended to more digits.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  // A name with a colon would read as a scheme.
  if (out.find(':') != std::string::npos) out.insert(0, "./");
  return out;
}

// Appends to *out, which may hold part of the file after a failure. errno is saved before close,
// which could overwrite it.
bool readWhole(const std::string& path, std::string* out, int* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return false;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// One range of "bytes=a-b", "bytes=a-" or "bytes=-n". nullopt: cannot be met; {-1, -1}: not a
// single range that we honour, so the whole content goes out.
std::optional<std::pair<int64_t, int64_t>> parseRange(const std::string& spec, int64_t size) {
  const std::pair<int64_t, int64_t> whole{-1, -1};
  if (spec.rfind("bytes=", 0) != 0) return whole;
  std::string r = spec.substr(6);
  if (r.find(',') != std::string::npos) return whole;
  size_t dash = r.find('-');
  if (dash == std::string::npos) return whole;
  std::string a = r.substr(0, dash), b = r.substr(dash + 1);
  auto num = [](const std::string& s, int64_t* v) {
    // Eighteen digits always fit in int64_t, whose maximum has nineteen, so stoll cannot throw.
    // Testing for digits also rejects signs and blanks, which stoll would accept.
    if (s.empty() || s.size() > 18) return false;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
    }
    *v = std::stoll(s);
    return true;
  };
  // The result is a start and a length, not a start and an end. With size 1000, "bytes=-200" gives
  // start 800 and end 999, so {800, 200}; "bytes=900-2000" has its end cut to 999 and gives {900,
  // 100}.
  int64_t start = 0, end = 0;
  if (a.empty()) {
    int64_t n = 0;
    if (!num(b, &n)) return whole;
    if (n == 0) return std::nullopt;
    start = std::max<int64_t>(0, size - n);
    end = size - 1;
  } else {
    if (!num(a, &start)) return whole;
    // A start past the content cannot be met, but an end before the start is malformed and
    // ignored: with size 1000, "bytes=1000-" leads to 416 and "bytes=5-2" to the whole content.
    if (start >= size) return std::nullopt;
    if (b.empty()) {
      end = size - 1;
    } else {
      if (!num(b, &end) || end < start) return whole;
      end = std::min(end, size - 1);
    }
  }
  return std::make_pair(start, end - start + 1);
}

void serveContent(http::ResponseWriter& w, const http::Request& r, const std::string& name,
                  const std::string& content, int64_t mod_time) {
  w.headers().Set("Last-Modified", FormatHTTPDate(mod_time));
  // In HTTP If-None-Match takes precedence over the date, so its presence turns this test off.
  // Equal times count as unmodified.
  if (auto ims = r.headers.Find("If-Modified-Since"); ims && !r.headers.Has("If-None-Match")) {
    std::optional<int64_t> t = ParseHTTPDate(*ims);
    if (t && mod_time <= *t) {
      w.WriteHeader(304);
      return;
    }
  }
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  std::string ctype;
  // The dot must lie in the last path element; otherwise "/v1.2/README" would yield ".2/README" as
  // its extension.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    ctype = std::string(TypeByExtension(name.substr(dot)));
  }
  if (ctype.empty()) ctype = std::string(DetectContentType(std::string_view(content).substr(0, kSniffLen)));
  w.headers().Set("Content-Type", ctype);
  w.headers().Set("Accept-Ranges", "bytes");
  const int64_t size = static_cast<int64_t>(content.size());
  std::string spec = r.Header("Range");
  if (!spec.empty()) {
    std::optional<std::pair<int64_t, int64_t>> range = parseRange(spec, size);
    if (!range) {
      // Set before plainError, which sends the headers; it tells the client the real size.
      w.headers().Set("Content-Range", "bytes */" + std::to_string(size));
      plainError(w, "invalid range: failed to overlap", 416);
      return;
    }
    // A negative start is parseRange's mark for the whole content and falls through to the 200
    // below.
    if (range->first >= 0) {
      // The end in Content-Range is inclusive: {900, 100} of 1000 bytes becomes "bytes
      // 900-999/1000".
      w.headers().Set("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                           std::to_string(range->first + range->second - 1) + "/" +
                                           std::to_string(size));
      w.headers().Set("Content-Length", std::to_string(range->second));
      w.WriteHeader(206);
      if (r.method != "HEAD") {
        (void)w.Write(std::string_view(content).substr(static_cast<size_t>(range->first),
                                                       static_cast<size_t>(range->second)));
      }
      return;
    }
  }
  w.headers().Set("Content-Length", std::to_string(size));
  w.WriteHeader(200);
  // HEAD gets the same headers, length included, but no body.
  if (r.method != "HEAD") (void)w.Write(content);
}

void dirList(http::ResponseWriter& w, const http::Request& r, const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    errorFor(w, errno);
    return;
  }
  std::vector<std::pair<std::string, bool>> entries;  // name, is a directory
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    // stat follows links, so a link to a directory is shown as one. An entry whose stat fails,
    // such as a dangling link, is still listed, as a file.
    const bool is_dir = ::stat((dir + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    entries.emplace_back(std::move(n), is_dir);
  }
  ::closedir(d);
  // By the bare name, so "yaml" comes before "yaml-frontmatter" although "-" < "/".
  std::sort(entries.begin(), entries.end());
  std::string body = "<pre>\n";
  for (const auto& [name, is_dir] : entries) {
    const std::string n = is_dir ? name + "/" : name;
    // The link is escaped for the URL first and then for the attribute; the visible text needs
    // only the HTML step.
    body += "<a href=\"" + htmlEscape(linkEscape(n)) + "\">" + htmlEscape(n) + "</a>\n";
  }
  body += "</pre>\n";
  w.headers().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(200);
  if (r.method != "HEAD") (void)w.Write(body);
}

}  // namespace

void ServeDirectory(const std::string& root, const std::string& path, http::ResponseWriter& w,
                    const http::Request& r) {
  std::string upath = path;
  if (upath.empty() || upath.front() != '/') upath.insert(0, "/");
  constexpr std::string_view kIndex = "/index.html";
  if (upath.size() >= kIndex.size() &&
      upath.compare(upath.size() - kIndex.size(), kIndex.size(), kIndex) == 0) {
    // "/docs/index.html" goes to "/docs/", so the page has one URL. This comes before any stat, so
    // it happens whether or not the file exists.
    localRedirect(w, r, "./");
    return;
  }
  // Cleaned as a rooted path, the name cannot climb out of root.
  const std::string name = fileutils::CleanPath(upath);
  const std::string full = name == "/" ? root : root + name;
  struct stat st;
  if (::stat(full.c_str(), &st) != 0) {
    errorFor(w, errno);
    return;
  }
  const bool is_dir = S_ISDIR(st.st_mode);
  // Taken from the path as requested, since the cleaned name serves only to find the file.
  const bool trailing = upath.back() == '/';
  if (is_dir && !trailing) {
    // "/docs" is sent to "docs/", which resolves to "/docs/"; without the slash, links in the page
    // would resolve against the parent.
    localRedirect(w, r, baseName(upath) + "/");
    return;
  }
  if (!is_dir && trailing) {
    // "/a/f.txt/" is sent to "../f.txt", which resolves to "/a/f.txt".
    localRedirect(w, r, "../" + baseName(upath));
    return;
  }
  if (is_dir) {
    const std::string index = full + "/index.html";
    struct stat ist;
    // An index.html that is itself a directory is passed over, and the listing is shown.
    if (::stat(index.c_str(), &ist) == 0 && !S_ISDIR(ist.st_mode)) {
      std::string content;
      int err = 0;
      if (!readWhole(index, &content, &err)) {
        errorFor(w, err);
        return;
      }
      serveContent(w, r, index, content, static_cast<int64_t>(ist.st_mtime));
      return;
    }
    // This must precede dirList, which sends the headers. The time is the directory's own: it
    // changes when entries are added, removed or renamed, not when a file's content is edited in
    // place.
    w.headers().Set("Last-Modified", FormatHTTPDate(static_cast<int64_t>(st.st_mtime)));
    if (auto ims = r.headers.Find("If-Modified-Since")) {
      std::optional<int64_t> t = ParseHTTPDate(*ims);
      if (t && static_cast<int64_t>(st.st_mtime) <= *t) {
        w.WriteHeader(304);
        return;
      }
    }
    dirList(w, r, full);
    return;
  }
  std::string content;
  int err = 0;
  if (!readWhole(full, &content, &err)) {
    errorFor(w, err);
    return;
  }
  serveContent(w, r, name, content, static_cast<int64_t>(st.st_mtime));
}

}  // namespace vantry::staticgen
