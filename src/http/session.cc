// One connection: read a request header, hand the request to the handler with a streaming body
// and a buffered response writer, finish the answer, and go on while the connection is kept
// alive. The only file that speaks the wire protocol (Beast).
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "core/log.h"
#include "http/server.h"
#include "http/sniff.h"
#include "http/url.h"

// Closing a WebSocket over the buffered stream closes the socket under it.
namespace boost::beast {
// Beast finds this overload by argument-dependent lookup, which is why it is declared in
// boost::beast. The using-declaration brings in the overload for the plain socket below.
template <class Stream, class Buffer>
void teardown(role_type role, buffered_read_stream<Stream, Buffer>& s, error_code& ec) {
  using websocket::teardown;
  teardown(role, s.next_layer(), ec);
}
template <class Stream, class Buffer, class Handler>
void async_teardown(role_type role, buffered_read_stream<Stream, Buffer>& s, Handler&& h) {
  using websocket::async_teardown;
  async_teardown(role, s.next_layer(), std::forward<Handler>(h));
}
}  // namespace boost::beast

namespace vantry::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Bodies the handler left unread are drained up to this size to keep the connection; beyond
// it the connection is closed instead.
constexpr uint64_t kMaxDrain = 256 * 1024;
// Responses up to this size go out in one piece with a Content-Length.
constexpr size_t kBufferLimit = 64 * 1024;

Status netError(const beast::error_code& ec, std::string_view op) {
  return Status(std::error_code(ec.value(), std::generic_category()),
                std::string(op) + ": " + ec.message());
}

// Uses gmtime_r because connection threads run concurrently and gmtime shares one static result.
std::string httpDate() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Header values never carry line breaks onto the wire, whatever a handler put in them.
std::string safeHeaderText(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

// 1xx, 204 and 304 answers have no body: Write and SendFile refuse data for them, and head() drops
// the length fields.
bool bodyAllowed(int status) { return !(status < 200 || status == 204 || status == 304); }

class Connection;

// Points back to the connection that made it, so it must not be used after that connection is
// gone. Read is defined further down, where Connection is complete.
class SessionBody final : public BodyReader {
 public:
  explicit SessionBody(Connection* c) : conn_(c) {}
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  Connection* conn_;
};

// Bytes the client sent right behind its upgrade request are already in the session's buffer:
// the socket is read through a buffered stream that hands them out first.
using WsLayer = beast::buffered_read_stream<tcp::socket&, beast::flat_buffer>;

class SessionWebSocket final : public WebSocket {
 public:
  // Copies the leftover bytes into the buffered stream and then consumes them, so that they are
  // read once. The stream refers to the connection's socket instead of owning it, so the
  // connection must outlive this object.
  SessionWebSocket(tcp::socket& sock, beast::flat_buffer& leftover) : ws_(sock) {
    auto& b = ws_.next_layer().buffer();
    b.commit(asio::buffer_copy(b.prepare(leftover.size()), leftover.data()));
    leftover.consume(leftover.size());
  }
  beast::websocket::stream<WsLayer>& stream() { return ws_; }

  Result<std::string> ReadMessage() override {
    beast::flat_buffer b;
    beast::error_code ec;
    // Reads one whole message, joining its frames, into a buffer of its own.
    ws_.read(b, ec);
    if (ec) return netError(ec, "websocket read");
    return beast::buffers_to_string(b.data());
  }
  Status WriteText(std::string_view message) override {
    beast::error_code ec;
    ws_.text(true);
    ws_.write(asio::buffer(message.data(), message.size()), ec);
    if (ec) return netError(ec, "websocket write");
    return {};
  }
  Status Close() override {
    beast::error_code ec;
    // Blocks for the closing handshake: sends a close frame and reads until the peer's arrives,
    // discarding messages that come before it.
    ws_.close(beast::websocket::close_code::normal, ec);
    if (ec) return netError(ec, "websocket close");
    return {};
  }

 private:
  beast::websocket::stream<WsLayer> ws_;
};

class Connection {
 public:
  Connection(asio::io_context& io, int fd) : sock_(io) {
    beast::error_code ec;
    sock_.assign(fd_protocol(fd), fd, ec);
    // assign takes over fd only on success, so a failure closes it here and Run then does nothing.
    if (ec) ::close(fd);
    ok_ = !ec;
  }

  void Run(const RequestHandler& handler) {
    if (!ok_) return;
    for (;;) {
      if (!serveOne(handler)) break;
    }
    beast::error_code ec;
    // Ends the sending side first, so the peer sees a regular end of stream; errors no longer
    // matter and land in ec.
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    sock_.close(ec);
  }

  // Body reading, for SessionBody.
  Result<size_t> ReadBody(char* buf, size_t n) {
    // Zero tells the caller that the body has ended, or that it asked for no bytes.
    if (!body_parser_ || body_parser_->is_done() || n == 0) return size_t{0};
    // The go-ahead goes out at the first read, so a handler that refuses a request without reading
    // spares the client the upload. Once the answer's head is sent it is left out, as it would
    // land inside the answer.
    if (expect_continue_ && !head_sent_) {
      expect_continue_ = false;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      if (Status s = send(kContinue); !s.ok()) return s;
    }
    expect_continue_ = false;
    auto& body = body_parser_->get().body();
    // The parser writes straight into the caller's memory and lowers size to the space left: with
    // n 8192 and 192 left over, 8000 bytes were read.
    body.data = buf;
    body.size = n;
    beast::error_code ec;
    bhttp::read(sock_, buffer_, *body_parser_, ec);
    // need_buffer means that the caller's buffer is full while the body goes on; that is the
    // normal case for a large body.
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) {
      // After a failed read the position in the stream is unknown, so no further request can be
      // read from it.
      keep_alive_ = false;
      return netError(ec, "read body");
    }
    body_read_ += n - body.size;
    return n - body.size;
  }

  // Response writing, for SessionWriter.
  void WriteHeader(int status, const Headers& headers) {
    // The first status wins; later calls are ignored.
    if (status_ != 0) return;
    status_ = status;
    // The fields are copied now, so changes a handler makes to its headers afterwards do not reach
    // the answer.
    snapshot_ = headers;
    declared_.reset();
    if (auto len = snapshot_.Find("Content-Length")) {
      char* end = nullptr;
      const unsigned long long n = std::strtoull(len->c_str(), &end, 10);
      // The whole value has to be a number: "12abc" stops at "a" and the field is removed.
      if (!len->empty() && *end == '\0')
        declared_ = n;
      else
        snapshot_.Remove("Content-Length");  // a length that is no number would lie
    }
    if (EqualFold(snapshot_.Get("Connection"), "close")) keep_alive_ = false;
  }

  // A body longer than its announced length would run into the next answer on the connection.
  Status checkLength(uint64_t more) const {
    // Data that would overrun is refused whole: with 10 declared and 8 written, a write of 3 fails
    // and none of it goes out.
    if (declared_ && written_ + more > *declared_) {
      return Status::Error("http: wrote more than the declared Content-Length");
    }
    return {};
  }
  int status() const { return status_; }

  Status Write(std::string_view data) {
    if (status_ == 0) return Status::Error("write before header");
    if (!bodyAllowed(status_))
      return Status::Error("http: request method or response status code does not allow body");
    if (hijacked_) return Status::Error("http: connection has been hijacked");
    if (Status s = checkLength(data.size()); !s.ok()) return s;
    // Counted for HEAD as well, so that finish() can announce the length the body would have had.
    written_ += data.size();
    // Sniffed for HEAD too: its answer carries the type that GET would.
    if (!head_sent_ && sniff_prefix_.size() < 512) {
      sniff_prefix_.append(data.substr(0, 512 - sniff_prefix_.size()));
    }
    if (head_request_) return {};
    pending_.append(data);
    // Until the limit is passed the answer stays in memory and can still get a Content-Length;
    // from here on it is streamed, and the head leaves with whatever is known now.
    if (pending_.size() > kBufferLimit) return flushStreaming();
    return {};
  }

  Status SendFile(int fd, int64_t offset, int64_t length) {
    if (status_ == 0) return Status::Error("write before header");
    if (!bodyAllowed(status_))
      return Status::Error("http: request method or response status code does not allow body");
    if (hijacked_) return Status::Error("http: connection has been hijacked");
    if (length < 0) return Status::Error("sendfile: negative length");
    if (Status s = checkLength(static_cast<uint64_t>(length)); !s.ok()) return s;
    written_ += static_cast<uint64_t>(length);
    // Stops here also because a chunk of length zero would mark the end of a chunked body.
    if (length <= 0) return {};
    if (!head_sent_ && !snapshot_.Has("Content-Type") && sniff_prefix_.empty()) {
      char probe[512];
      // pread leaves the file's own position alone, as does sendfile below with its explicit
      // offset. If the probe fails, the prefix just stays empty.
      const ssize_t got =
          ::pread(fd, probe, std::min<int64_t>(length, sizeof probe), static_cast<off_t>(offset));
      if (got > 0) sniff_prefix_.assign(probe, static_cast<size_t>(got));
    }
    if (head_request_) return {};
    // Sends the head and earlier writes first, which keeps the bytes in order. It must come before
    // the test of chunked_, which head() decides.
    if (Status s = flushStreaming(); !s.ok()) return s;
    if (chunked_) {
      char hdr[32];
      // The whole range becomes one chunk, its length in hex: 4096 bytes are announced as "1000".
      std::snprintf(hdr, sizeof hdr, "%llx\r\n", static_cast<unsigned long long>(length));
      if (Status s = send(hdr); !s.ok()) return s;
    }
    off_t off = static_cast<off_t>(offset);
    int64_t left = length;
    while (left > 0) {
      // At most 1 GiB per call, which fits a 32-bit size_t; the loop covers the rest.
      const size_t step = static_cast<size_t>(std::min<int64_t>(left, 1 << 30));
      // sendfile advances off by itself and may send less than asked, so only left has to be kept
      // up here.
      const ssize_t sent = ::sendfile(sock_.native_handle(), fd, &off, step);
      if (sent < 0) {
        if (errno == EINTR) continue;
        keep_alive_ = false;
        return Status::FromErrno(errno, "sendfile", "");
      }
      // The file is shorter than the length already promised to the client, so the connection
      // cannot carry another answer.
      if (sent == 0) {
        keep_alive_ = false;
        return Status::Error("sendfile: file ended early");
      }
      left -= sent;
    }
    if (chunked_) return send("\r\n");
    return {};
  }

  Result<std::unique_ptr<WebSocket>> Upgrade() {
    // The handshake is an answer of its own, so it is possible only while nothing has been
    // started.
    if (head_sent_ || status_ != 0) return Status::Error("websocket: response already started");
    if (!body_parser_ || !beast::websocket::is_upgrade(body_parser_->get())) {
      return Status::Error("websocket: the client is not using the websocket protocol");
    }
    auto ws = std::make_unique<SessionWebSocket>(sock_, buffer_);
    beast::error_code ec;
    ws->stream().accept(body_parser_->get(), ec);
    // Set even if accept failed, since it may already have written to the socket; from now on the
    // HTTP code must not add an answer.
    hijacked_ = true;
    keep_alive_ = false;
    if (ec) return netError(ec, "websocket accept");
    return std::unique_ptr<WebSocket>(std::move(ws));
  }

 private:
  static tcp fd_protocol(int fd) {
    // If getsockname fails, the zeroed family selects IPv4.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    return ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
  }

  Status send(std::string_view bytes) {
    beast::error_code ec;
    asio::write(sock_, asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec) {
      keep_alive_ = false;
      return netError(ec, "write");
    }
    return {};
  }

  // Builds the head and settles how the body is framed: by the given length, by the handler's own
  // Content-Length, by chunks for HTTP/1.1, or by closing the connection for older clients. It
  // sets chunked_ and keep_alive_ on the way, so callers must read those after this call.
  std::string head(std::optional<uint64_t> length) {
    Headers h = snapshot_;
    if (!h.Has("Date")) h.Set("Date", httpDate());
    // The type is guessed only when the handler named none and there was a body to look at.
    if (bodyAllowed(status_) && !h.Has("Content-Type") && (written_ > 0)) {
      h.Set("Content-Type", DetectContentType(sniff_prefix_));
    }
    if (bodyAllowed(status_)) {
      if (length) {
        h.Set("Content-Length", std::to_string(*length));
      } else if (!h.Has("Content-Length")) {
        if (http11_) {
          chunked_ = true;
          h.Set("Transfer-Encoding", "chunked");
        } else {
          keep_alive_ = false;
        }
      }
    } else {
      h.Remove("Content-Length");
      h.Remove("Transfer-Encoding");
    }
    // Comes after the framing choice, which may just have cleared keep_alive_.
    if (!keep_alive_) h.Set("Connection", "close");
    std::string out =
        "HTTP/1.1 " + std::to_string(status_) + " " + std::string(StatusText(status_)) + "\r\n";
    for (const auto& [k, v] : h.fields()) {
      out += safeHeaderText(k);
      out += ": ";
      out += safeHeaderText(v);
      out += "\r\n";
    }
    out += "\r\n";
    return out;
  }

  Status flushStreaming() {
    if (!head_sent_) {
      // Set before sending, so a failed send is not followed by a second head, neither here nor
      // from the exception path in serveOne.
      head_sent_ = true;
      std::string h = head(std::nullopt);
      if (Status s = send(h); !s.ok()) return s;
    }
    // An empty chunk would end the body early, so nothing is sent when nothing is pending.
    if (pending_.empty()) return {};
    std::string data;
    data.swap(pending_);
    if (chunked_) {
      char hdr[32];
      // The size line is in hex and counts the data alone: 65537 bytes give "10001".
      std::snprintf(hdr, sizeof hdr, "%zx\r\n", data.size());
      data.insert(0, hdr);
      data += "\r\n";
    }
    return send(data);
  }

  Status finish() {
    if (hijacked_) return {};
    if (status_ == 0) status_ = 200;
    // The whole answer is still in pending_, so its length is known and head and body go out in
    // one write. HEAD requests end up here too, as they never flush.
    if (!head_sent_) {
      head_sent_ = true;
      std::optional<uint64_t> len;
      if (!declared_) len = written_;
      // Announced but not all written, and nothing sent yet: end after this answer.
      if (declared_ && *declared_ != written_ && !head_request_) keep_alive_ = false;
      std::string out = head(len);
      out += pending_;
      pending_.clear();
      return send(out);
    }
    if (Status s = flushStreaming(); !s.ok()) return s;
    // The zero-length chunk tells the client that the chunked body is complete.
    if (chunked_) return send("0\r\n\r\n");
    // A body shorter than announced leaves the client waiting: end the connection.
    if (declared_ && *declared_ != written_) keep_alive_ = false;
    return {};
  }

  // Writes a fixed answer past the response state, so it fits only before the handler has run; the
  // callers then end the connection, as the answer announces.
  void badRequest(std::string_view why) {
    const std::string body = "400 Bad Request";
    const std::string out =
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)why;
    (void)send(out);
  }

  // Leaves buffer_ alone, as it may already hold the start of the next request. keep_alive_ also
  // stays, so the exception path can clear it before calling this.
  void resetPerRequest() {
    status_ = 0;
    head_sent_ = chunked_ = hijacked_ = expect_continue_ = head_request_ = false;
    written_ = body_read_ = 0;
    declared_.reset();
    pending_.clear();
    sniff_prefix_.clear();
    snapshot_ = Headers();
  }

  bool serveOne(const RequestHandler& handler);

  tcp::socket sock_;
  bool ok_ = false;
  // Shared by all requests of the connection: reading a header may also pull in body bytes or the
  // next request, and they wait here.
  beast::flat_buffer buffer_;
  // Kept after the handler returns, because serveOne uses it to skip what is left of the body.
  std::optional<bhttp::request_parser<bhttp::buffer_body>> body_parser_;
  bool keep_alive_ = true;
  bool http11_ = true;
  bool expect_continue_ = false;
  bool head_request_ = false;
  // 0 means that no status has been written yet.
  int status_ = 0;
  Headers snapshot_;
  std::optional<uint64_t> declared_;  // the Content-Length the handler announced
  bool head_sent_ = false;
  bool chunked_ = false;
  bool hijacked_ = false;
  // Body bytes accepted from the handler, whether sent, pending or dropped for HEAD.
  uint64_t written_ = 0;
  uint64_t body_read_ = 0;
  // Body bytes accepted but not yet sent.
  std::string pending_;
  std::string sniff_prefix_;
};

Result<size_t> SessionBody::Read(char* buf, size_t n) { return conn_->ReadBody(buf, n); }

class SessionWriter final : public ResponseWriter {
 public:
  explicit SessionWriter(Connection* c) : conn_(c) {}
  void WriteHeader(int status) override { conn_->WriteHeader(status, headers_); }
  Status Write(std::string_view data) override {
    // A body without a status implies 200, and this also takes the snapshot of the header fields.
    if (conn_->status() == 0) WriteHeader(200);
    return conn_->Write(data);
  }
  Status SendFile(int fd, int64_t offset, int64_t length) override {
    if (conn_->status() == 0) WriteHeader(200);
    return conn_->SendFile(fd, offset, length);
  }
  int status() const override { return conn_->status(); }
  Result<std::unique_ptr<WebSocket>> UpgradeWebSocket() override { return conn_->Upgrade(); }

 private:
  Connection* conn_;
};

bool Connection::serveOne(const RequestHandler& handler) {
  resetPerRequest();
  body_parser_.reset();
  bhttp::request_parser<bhttp::empty_body> header;
  // Beast limits request bodies by default; the limit is lifted because the body is streamed to
  // the handler and not held in memory.
  header.body_limit(boost::none);
  header.header_limit(1 << 20);
  beast::error_code ec;
  bhttp::read_header(sock_, buffer_, header, ec);
  // A peer that leaves between requests is the usual end of a kept connection, so nothing is
  // answered or logged.
  if (ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
      ec == asio::error::connection_reset) {
    return false;
  }
  if (ec) {
    // A malformed request: answer it when the peer is still there, then end.
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category()) {
      // Only errors of the HTTP parser get here; after a socket error there is no one to answer.
      badRequest(ec.message());
    }
    return false;
  }
  // Continues from the parsed header with a body type that reads into buffers supplied by
  // ReadBody.
  body_parser_.emplace(std::move(header));
  auto& msg = body_parser_->get();

  Request req;
  req.method = std::string(msg.method_string());
  std::string_view target(msg.target().data(), msg.target().size());
  // An absolute-form target ("http://host/path") names the path after the authority.
  if (const size_t scheme = target.find("://");
      scheme != std::string_view::npos && target.front() != '/') {
    const size_t slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  const size_t q = target.find('?');
  req.raw_path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) req.raw_query = std::string(target.substr(q + 1));
  // Decoded after the query is cut off, so an escaped "%3F" stays part of the path.
  std::optional<std::string> decoded = PercentDecode(req.raw_path, false);
  if (!decoded) {
    badRequest("bad escape in path");
    return false;
  }
  req.path = std::move(*decoded);
  for (const auto& field : msg) {
    req.headers.Add(std::string_view(field.name_string().data(), field.name_string().size()),
                    std::string_view(field.value().data(), field.value().size()));
  }
  if (auto len = body_parser_->content_length()) req.content_length = *len;
  beast::error_code rec;
  const auto remote = sock_.remote_endpoint(rec);
  if (!rec) req.remote_addr = remote.address().to_string() + ":" + std::to_string(remote.port());
  // Starts from the client's wish; later steps only ever turn it off for this request.
  keep_alive_ = msg.keep_alive();
  http11_ = msg.version() >= 11;
  head_request_ = msg.method() == bhttp::verb::head;
  expect_continue_ = EqualFold(req.headers.Get("Expect"), "100-continue");
  req.SetBody(std::make_unique<SessionBody>(this));

  SessionWriter writer(this);
  try {
    handler(writer, req);
  } catch (const std::exception& e) {
    Log(std::string("http: panic serving ") + req.remote_addr + ": " + e.what());
    keep_alive_ = false;
    // Nothing of the answer has been sent yet, so the handler's partial output can be dropped and
    // replaced by a 500.
    if (!head_sent_ && !hijacked_) {
      resetPerRequest();
      WriteHeader(500, Headers());
      (void)Write("Internal Server Error\n");
    }
  }
  // The socket has carried WebSocket traffic and cannot go back to HTTP, so Run closes it.
  if (hijacked_) return false;
  // A handler that wrote no status still set header fields (an upload's "ETag"): they go out
  // with the 200 that the answer gets.
  if (status_ == 0) writer.WriteHeader(200);
  if (Status s = finish(); !s.ok()) return false;
  // Unread body bytes would otherwise be parsed as the next request.
  if (!body_parser_->is_done()) {
    // Keep the connection only when the rest of the body is small enough to skip.
    const auto len = body_parser_->content_length_remaining();
    // A chunked body has no known remaining length, so len is empty and the connection ends.
    if (len && *len <= kMaxDrain && keep_alive_) {
      char buf[8192];
      while (!body_parser_->is_done()) {
        Result<size_t> n = ReadBody(buf, sizeof buf);
        // Zero bytes before the parser is done would loop for ever, so it ends the connection like
        // an error.
        if (!n.ok() || *n == 0) return false;
      }
    } else {
      return false;
    }
  }
  return keep_alive_;
}

}  // namespace

void ServeConnection(int fd, const RequestHandler& handler) {
  CatchBrokenPipes();
  // An exception that left the thread's main function would end the whole process.
  try {
    // Declared before the connection, so it is destroyed after the socket that depends on it.
    asio::io_context io;
    Connection conn(io, fd);
    conn.Run(handler);
  } catch (const std::exception& e) {
    Log(std::string("http: connection failed: ") + e.what());
  }
}

}  // namespace vantry::http
