// The request and response types that every HTTP handler works with, and the handler signature.
//
// Handlers never see a socket: the server (server.cc, session.cc) turns each incoming request
// into a Request and a ResponseWriter and calls the request handler once per request, in the
// connection's own thread. A Request and its ResponseWriter belong to that one thread; neither
// is safe for concurrent use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

namespace vantry::http {

// Header fields in arrival (or insertion) order. Names compare without regard to case.
class Headers {
 public:
  // First value of the name, or "" when absent.
  std::string Get(std::string_view name) const;
  std::optional<std::string> Find(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  // The elements of the comma-separated lists in every value of the name (RFC 9110 section
  // 5.6.1), blanks around each removed and empty ones left out.
  std::vector<std::string> List(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name).has_value(); }
  // Replaces every field of the name by one.
  void Set(std::string_view name, std::string_view value);
  // Adds one more field of the name (Set-Cookie, for instance).
  void Add(std::string_view name, std::string_view value);
  void Remove(std::string_view name);

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Where a request body comes from. Read answers 0 at the end of the body.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

// Whether an error of reading a request body says that the client framed the body wrongly (a
// malformed chunk, a trailer too large), not that the body ended early or the connection broke.
// ErrorToHTTP answers such a request 400.
bool IsMalformedBody(const std::error_code& ec);

// One HTTP request. The body is a stream, read at most once, so uploads of any size can go
// to disk in bounded memory.
class Request {
 public:
  std::string method;     // exactly as sent ("GET", "get" is another method)
  std::string path;       // percent-decoded, not cleaned; routing rewrites it as it strips prefixes
  std::string raw_path;   // as sent, before decoding, without the query
  std::string raw_query;  // the text after the first "?", still encoded
  Headers headers;
  bool tls = false;  // true when the request came over TLS (never with the plain listener)
  std::string remote_addr;
  std::optional<uint64_t> content_length;  // when the client announced one

  // First value of a header field, or "".
  std::string Header(std::string_view name) const { return headers.Get(name); }
  // Value of the first cookie of that name (possibly empty); nullopt when there is none.
  std::optional<std::string> Cookie(std::string_view name) const;
  // First value of a query key, decoded; nullopt when the key is absent.
  std::optional<std::string> Query(std::string_view key) const;
  // First value of a query key, or "".
  std::string QueryValue(std::string_view key) const { return Query(key).value_or(""); }
  // Every key and value of the query, decoded, in order.
  std::vector<std::pair<std::string, std::string>> QueryPairs() const;

  // Reads up to n bytes of the body; 0 means the body has ended. An empty body ends at once.
  Result<size_t> Read(char* buf, size_t n);
  // The whole rest of the body; fails with "request body too large" beyond limit bytes.
  Result<std::string> ReadAll(uint64_t limit = UINT64_MAX);
  // The limit for the JSON bodies of the account and settings changes.
  static constexpr uint64_t kMaxChangeBody = 32 << 20;
  // Reads and discards the rest of the body.
  Status Drain();

  void SetBody(std::unique_ptr<BodyReader> body) { body_ = std::move(body); }
  // A body held in memory, for tests and for internal requests.
  void SetBody(std::string body);

 private:
  std::unique_ptr<BodyReader> body_;
};

class WebSocket;

// The answer to one request. Header fields may change until the status is written; the first
// Write or SendFile writes status 200 when none was written. Writes are buffered and the
// framing (length or chunked) is chosen by the transport.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  Headers& headers() { return headers_; }
  const Headers& headers() const { return headers_; }

  // Writes the status line and header fields. Only the first call counts.
  virtual void WriteHeader(int status) = 0;
  // Appends to the body.
  virtual Status Write(std::string_view data) = 0;
  // Sends length bytes of the open file fd from offset as (part of) the body, without holding
  // them in memory. The fd stays owned by the caller.
  virtual Status SendFile(int fd, int64_t offset, int64_t length);
  // The written status, or 0 while none is written.
  virtual int status() const = 0;
  bool header_written() const { return status() != 0; }

  // Takes over the connection as a WebSocket (after checking the upgrade request). After
  // success the handler owns the connection and writes nothing else to this writer; it should
  // return status 0. Fails when the request is not a WebSocket upgrade or the transport cannot
  // upgrade (as in tests).
  virtual Result<std::unique_ptr<WebSocket>> UpgradeWebSocket();

 protected:
  Headers headers_;
};

// A WebSocket connection taken over from a request. One thread at a time.
class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // The next text or binary message. Fails when the peer closes or the connection breaks.
  virtual Result<std::string> ReadMessage() = 0;
  virtual Status WriteText(std::string_view message) = 0;
  // Sends a normal close frame.
  virtual Status Close() = 0;
};

// The result of every handler: a status (0: the answer is written; 1-399: nothing is added;
// 400 and above: the request function writes the status and its reason phrase) and an error
// that is only logged.
struct HandlerResult {
  int status = 0;
  Status error;
};

// What the server calls once per request.
using RequestHandler = std::function<void(ResponseWriter& w, Request& r)>;

// 200 for no error, 403 permission, 404 (410 when gone) not found, 409 exists, 400 for a request
// body the client framed wrongly (IsMalformedBody), else 500 (a body that ended early too).
// Told apart by the error's kind, not by message; the named errors of the stores
// (ErrNotExist, ErrExist) are not file-system conditions and give 500.
int ErrorToHTTP(const Status& error, bool gone);

// The standard reason phrase of a status ("Not Found"), or "" when it has none.
std::string_view StatusText(int status);

}  // namespace vantry::http
