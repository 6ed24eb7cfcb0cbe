// Header fields, request helpers (cookies, query, body), error kinds as statuses and the reason
// phrases.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/strings.h"
#include "http/handler.h"
#include "http/url.h"

namespace vantry::http {

// A missing field and an empty one both answer ""; callers that must tell them apart use Find.
std::string Headers::Get(std::string_view name) const { return Find(name).value_or(""); }

// Names compare without regard to letter case, and the first field added wins when a name repeats.
std::optional<std::string> Headers::Find(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) return v;
  }
  return std::nullopt;
}

// Gives one element per matching field, commas left alone, so repeats can be counted: the session
// refuses a request whose "Host" gives two.
std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) out.push_back(v);
  }
  return out;
}

// Every field of that name goes, repeats included, and one new field lands at the end. Neither
// argument may point into a field being replaced: Remove frees that text before Add copies it.
void Headers::Set(std::string_view name, std::string_view value) {
  Remove(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFold(f.first, name); });
}

namespace {

// The optional white space around the elements of header lists (RFC 9110 section 5.6.3).
std::string_view trimOWS(std::string_view s) { return Trim(s, " \t"); }

// Lets a body held in memory be read like a streamed one. pos_ stays at or below data_.size(),
// which keeps the subtraction in Read from wrapping.
class StringBody final : public BodyReader {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // With 10 bytes held and n of 4, three calls give 4, 4 and 2; the next gives 0, which ReadAll
    // and Drain take as the end.
    const size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

}  // namespace

// Joins repeated fields and comma lists into one sequence: a field "a, b" and then a field ",c"
// give a, b and c, the empty element being dropped.
std::vector<std::string> Headers::List(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (!EqualFold(k, name)) continue;
    std::string_view rest = v;
    for (;;) {
      const size_t comma = rest.find(',');
      const std::string_view element = trimOWS(rest.substr(0, comma));
      if (!element.empty()) out.emplace_back(element);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

// The first pair whose name matches wins, letter case included. A name without "=" gives an empty
// value, not nullopt.
std::optional<std::string> Request::Cookie(std::string_view name) const {
  for (const std::string& line : headers.Values("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      const size_t semi = rest.find(';');
      std::string_view part = trimOWS(rest.substr(0, semi));
      // rest moves on before the continues below, or an empty or unmatched part would be read
      // again for ever.
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      if (part.empty()) continue;
      const size_t eq = part.find('=');
      std::string_view key = part.substr(0, eq);
      if (key != name) continue;
      std::string_view value =
          eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
      // Two characters at least, so that a lone quote is not taken for both the opening and the
      // closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> Request::QueryPairs() const {
  return ParseQuery(raw_query);
}

// The first pair with the key wins. The query is parsed anew on each call; the pairs are this
// loop's own temporary, so the value can be moved out.
std::optional<std::string> Request::Query(std::string_view key) const {
  for (auto& [k, v] : ParseQuery(raw_query)) {
    if (k == key) return std::move(v);
  }
  return std::nullopt;
}

// A request without a body reads as an empty one, so callers need no check of their own.
Result<size_t> Request::Read(char* buf, size_t n) {
  if (!body_) return size_t{0};
  return body_->Read(buf, n);
}

Result<std::string> Request::ReadAll(uint64_t limit) {
  std::string out;
  char buf[16384];
  for (;;) {
    Result<size_t> n = Read(buf, sizeof buf);
    if (!n.ok()) return n.status();
    if (*n == 0) return out;
    // Checked before the append, so out never outgrows limit, and a body of exactly limit bytes
    // passes. With a limit of 20000, 16384 bytes fit; 4000 more would make 20384 and fail.
    if (out.size() + *n > limit) return Status::Error("request body too large");
    out.append(buf, *n);
  }
}

// Reads to the end with no bound on the amount; a failed read ends it early and is passed on.
Status Request::Drain() {
  char buf[16384];
  for (;;) {
    Result<size_t> n = Read(buf, sizeof buf);
    if (!n.ok()) return n.status();
    if (*n == 0) return {};
  }
}

void Request::SetBody(std::string body) { body_ = std::make_unique<StringBody>(std::move(body)); }

// pread is given its offset, so the file position of fd is left alone. A length of zero or less
// sends nothing and succeeds.
Status ResponseWriter::SendFile(int fd, int64_t offset, int64_t length) {
  // Plain read-and-write loop in a bounded buffer; transports may do better.
  std::vector<char> buf(64 * 1024);
  while (length > 0) {
    // When reads come back full, 150000 bytes go out as 65536, 65536 and 18928.
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(buf.size())));
    const ssize_t got = ::pread(fd, buf.data(), want, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Status::FromErrno(errno, "read", "");
    }
    // The file is shorter than length promised. Without this exit the loop would spin, as length
    // would no longer shrink.
    if (got == 0) return Status::Error("file ended early");
    if (Status s = Write(std::string_view(buf.data(), static_cast<size_t>(got))); !s.ok()) return s;
    offset += got;
    length -= got;
  }
  return {};
}

// The answer of writers that do not override this; the session's writer does.
Result<std::unique_ptr<WebSocket>> ResponseWriter::UpgradeWebSocket() {
  return Status::Error("websocket: connection cannot be upgraded");
}

// Comparing with std::errc goes through error conditions, so a system errno such as EACCES matches
// permission_denied. No error gives 200, an unlisted one 500; gone only chooses between 410 and
// 404.
int ErrorToHTTP(const Status& error, bool gone) {
  const std::error_code ec = error.code();
  if (!ec) return 200;
  if (IsMalformedBody(ec)) return 400;
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) return 403;
  if (ec == std::errc::no_such_file_or_directory) return gone ? 410 : 404;
  // A directory that is not empty counts as existing (a rename onto it, for instance).
  if (ec == std::errc::file_exists || ec == std::errc::directory_not_empty) return 409;
  return 500;
}

// The texts are literals, so the views stay valid for the whole run. An unlisted code gives an
// empty text, and the session's status line then ends after the space.
std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

}  // namespace vantry::http
