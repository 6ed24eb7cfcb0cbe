// One connection: read a request header, hand the request to the handler with a streaming body
// and a buffered response writer, finish the answer, and go on while the connection is kept
// alive. The only file that speaks the wire protocol (Beast).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
#include <stdexcept>

#include "base/log.h"
#include "base/strings.h"
#include "base/time.h"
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
// The largest request header block, and the most fields it may hold (browsers send a few dozen,
// proxies add a few); beyond either the request answers 431.
constexpr uint32_t kHeaderLimit = 1 << 20;
constexpr size_t kHeaderFieldLimit = 1000;
// What the connection holds of unparsed input: a header block, or a chunk line or trailer
// (which the parser keeps whole until its end), plus one read.
constexpr size_t kInputLimit = kHeaderLimit + 64 * 1024;
// When the server ends a connection while the client may still be sending, it reads and drops
// input for this long (at most this much) before closing: closing with unread input would
// reset the connection and could destroy the answer on its way to the client.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr uint64_t kLingerBytes = 4 << 20;

// Errors keep their own kind: socket errors their errno, the parser's errors the HTTP
// library's category, so that a cut body is never taken for a missing file.
Status netError(const beast::error_code& ec, std::string_view op) {
  return Status(std::error_code(ec), std::string(op) + ": " + ec.message());
}

const std::error_category& parserCategory() {
  static const std::error_category& category =
      std::error_code(bhttp::make_error_code(bhttp::error::bad_chunk)).category();
  return category;
}

bool isToken(std::string_view s) {
  static constexpr std::string_view kSpecial = "!#$%&'*+-.^_`|~";
  if (s.empty()) return false;
  for (char c : s) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && kSpecial.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// The status that refuses a request whose frame cannot be trusted (RFC 9112), or 0. Only a
// request framed by one final "chunked" or by Content-Length alone has a body whose end is
// certain; anything else could hide a second request in its body, so it is refused and the
// connection closed.
int framingStatus(const Headers& h, unsigned version) {
  const size_t hosts = h.Values("Host").size();
  if (hosts > 1 || (hosts == 0 && version >= 11)) return 400;
  if (!h.Has("Transfer-Encoding")) return 0;
  if (version < 11 || h.Has("Content-Length")) return 400;
  int chunked = 0;
  bool unknown = false;
  for (const std::string& coding : h.List("Transfer-Encoding")) {
    // A coding is a name, then perhaps parameters: blanks and ";" (chunked takes none).
    const size_t end = coding.find_first_of(" \t;");
    const std::string_view name = std::string_view(coding).substr(0, end);
    const bool parameters = end != std::string::npos;
    if (!isToken(name) || (parameters && coding.find(';', end) == std::string::npos)) return 400;
    if (!EqualFold(name, "chunked")) {
      unknown = true;
    } else if (parameters) {
      return 400;
    } else {
      ++chunked;
    }
  }
  if (unknown) return 501;
  return chunked == 1 ? 0 : 400;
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

// The socket under a WebSocket. While it holds, what is written is kept instead of sent: the
// handshake answer that the WebSocket library writes always carries a "Server" field, which
// RFC 6455 does not ask for, so it is edited before it goes out.
class WsSocket {
 public:
  using executor_type = tcp::socket::executor_type;
  explicit WsSocket(tcp::socket& sock) : sock_(sock) {}
  executor_type get_executor() noexcept { return sock_.get_executor(); }
  tcp::socket& socket() { return sock_; }
  void Hold(std::string* into) { held_ = into; }

  template <class Buffers>
  size_t read_some(const Buffers& b, beast::error_code& ec) {
    return sock_.read_some(b, ec);
  }
  template <class Buffers>
  size_t write_some(const Buffers& b, beast::error_code& ec) {
    if (held_ == nullptr) return sock_.write_some(b, ec);
    ec = {};
    const size_t n = asio::buffer_size(b);
    const size_t old = held_->size();
    held_->resize(old + n);
    asio::buffer_copy(asio::buffer(held_->data() + old, n), b);
    return n;
  }
  // The stream concepts ask for the throwing forms too; this file calls only the ones above.
  template <class Buffers>
  size_t read_some(const Buffers& b) {
    return sock_.read_some(b);
  }
  template <class Buffers>
  size_t write_some(const Buffers& b) {
    beast::error_code ec;
    const size_t n = write_some(b, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& b, Handler&& h) {
    return sock_.async_read_some(b, std::forward<Handler>(h));
  }
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& b, Handler&& h) {
    return sock_.async_write_some(b, std::forward<Handler>(h));
  }

 private:
  tcp::socket& sock_;
  std::string* held_ = nullptr;
};

void teardown(beast::role_type role, WsSocket& s, beast::error_code& ec) {
  beast::websocket::teardown(role, s.socket(), ec);
}
template <class Handler>
void async_teardown(beast::role_type role, WsSocket& s, Handler&& h) {
  beast::websocket::async_teardown(role, s.socket(), std::forward<Handler>(h));
}

// The head of an answer without its "Server" fields.
std::string withoutServerField(std::string_view answer) {
  std::string out;
  const size_t end = answer.find("\r\n\r\n");
  std::string_view head = answer.substr(0, end);
  for (;;) {
    const size_t eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !EqualFold(line.substr(0, colon), "Server")) {
      out.append(line).append("\r\n");
    }
    if (eol == std::string_view::npos) break;
    head.remove_prefix(eol + 2);
  }
  if (end != std::string_view::npos) out.append(answer.substr(end + 2));
  return out;
}

// Bytes the client sent right behind its upgrade request are already in the session's buffer:
// the socket is read through a buffered stream that hands them out first.
using WsLayer = beast::buffered_read_stream<WsSocket, beast::flat_buffer>;

class SessionWebSocket final : public WebSocket {
 public:
  SessionWebSocket(tcp::socket& sock, beast::flat_buffer& leftover) : ws_(sock) {
    auto& b = ws_.next_layer().buffer();
    b.commit(asio::buffer_copy(b.prepare(leftover.size()), leftover.data()));
    leftover.consume(leftover.size());
  }
  beast::websocket::stream<WsLayer>& stream() { return ws_; }
  WsSocket& socket() { return ws_.next_layer().next_layer(); }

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
  Connection(asio::io_context& io, int fd) : sock_(io), buffer_(kInputLimit) {
    beast::error_code ec;
    sock_.assign(fd_protocol(fd), fd, ec);
    if (ec) ::close(fd);
    ok_ = !ec;
    // Every answer ends with a write of its own; holding its last segment back until the client
    // acknowledges the one before (Nagle's algorithm) would cost each answer on a kept-alive
    // connection the client's delayed-ACK time. Not a TCP socket: nothing to do.
    const int on = 1;
    if (ok_) (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }

  void Run(const RequestHandler& handler) {
    if (!ok_) return;
    for (;;) {
      if (!serveOne(handler)) break;
    }
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    if (!hijacked_ && !peer_closed_) dropInput();
    sock_.close(ec);
  }

  // Body reading, for SessionBody.
  Result<size_t> ReadBody(char* buf, size_t n) {
    if (!body_parser_ || body_parser_->is_done() || n == 0) return size_t{0};
    if (expect_continue_ && !head_sent_) {
      expect_continue_ = false;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      if (Status s = send(kContinue); !s.ok()) return s;
    }
    expect_continue_ = false;
    // After a failure the parser is in no state to go on: later reads (a drain at the end of
    // the handler) get the same error.
    if (!body_error_.ok()) return body_error_;
    auto& body = body_parser_->get().body();
    body.data = buf;
    body.size = n;
    beast::error_code ec;
    try {
      bhttp::read(sock_, buffer_, *body_parser_, ec);
    } catch (const std::length_error&) {
      // A trailer field longer than the library's fields can hold.
      ec = bhttp::error::header_limit;
    }
    if (ec == bhttp::error::need_buffer) ec = {};
    body_read_ += n - body.size;
    if (ec) {
      keep_alive_ = false;
      body_error_ = bodyError(ec);
      return body_error_;
    }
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
    if (length <= 0) return {};
    // A small part of an answer whose length is announced joins the buffer, so that the header
    // and the body leave in one write.
    if (!head_sent_ && declared_ && !head_request_ &&
        pending_.size() + static_cast<uint64_t>(length) <= kBufferLimit) {
      return bufferFilePart(fd, offset, static_cast<size_t>(length));
    }
    if (!head_sent_ && !snapshot_.Has("Content-Type") && sniff_prefix_.empty()) {
      char probe[512];
      const ssize_t got =
          ::pread(fd, probe, std::min<int64_t>(length, sizeof probe), static_cast<off_t>(offset));
      if (got > 0) sniff_prefix_.assign(probe, static_cast<size_t>(got));
    }
    if (head_request_) return {};
    if (Status s = flushStreaming(); !s.ok()) return s;
    if (chunked_) {
      char hdr[32];
      std::snprintf(hdr, sizeof hdr, "%llx\r\n", static_cast<unsigned long long>(length));
      if (Status s = send(hdr); !s.ok()) return s;
    }
    off_t off = static_cast<off_t>(offset);
    int64_t left = length;
    while (left > 0) {
      const size_t step = static_cast<size_t>(std::min<int64_t>(left, 1 << 30));
      const ssize_t sent = ::sendfile(sock_.native_handle(), fd, &off, step);
      if (sent < 0) {
        if (errno == EINTR) continue;
        keep_alive_ = false;
        return Status::FromErrno(errno, "sendfile", "");
      }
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
    if (head_sent_ || status_ != 0) return Status::Error("websocket: response already started");
    if (!body_parser_ || !beast::websocket::is_upgrade(body_parser_->get())) {
      return Status::Error("websocket: the client is not using the websocket protocol");
    }
    auto ws = std::make_unique<SessionWebSocket>(sock_, buffer_);
    beast::error_code ec;
    std::string answer;
    ws->socket().Hold(&answer);
    ws->stream().accept(body_parser_->get(), ec);
    ws->socket().Hold(nullptr);
    hijacked_ = true;
    keep_alive_ = false;
    const Status sent = answer.empty() ? Status() : send(withoutServerField(answer));
    if (ec) return netError(ec, "websocket accept");
    if (!sent.ok()) return sent;
    return std::unique_ptr<WebSocket>(std::move(ws));
  }

  // The failure of a body read, of a kind that ErrorToHTTP tells apart: a body the client
  // framed wrongly (IsMalformedBody) or one that ended early (a partial message).
  Status bodyError(const beast::error_code& ec) const {
    const std::string after = "read body after " + std::to_string(body_read_) + " bytes: ";
    if (ec == bhttp::error::header_limit) {
      return Status(std::error_code(ec), after + "a trailer field over 64 KiB");
    }
    if (ec == bhttp::error::buffer_overflow) {
      return Status(std::error_code(ec),
                    after + "a chunk line or trailer over " + std::to_string(kInputLimit) + " bytes");
    }
    return netError(ec, after.substr(0, after.size() - 2));
  }

 private:
  static tcp fd_protocol(int fd) {
    // If getsockname fails, the zeroed family selects IPv4.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    return ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
  }

  // Reads length bytes of fd at offset onto pending_. A file that ends early sends what it held
  // and ends the connection, as when the part goes out by sendfile.
  Status bufferFilePart(int fd, int64_t offset, size_t length) {
    const size_t start = pending_.size();
    pending_.resize(start + length);
    size_t got = 0;
    Status failure;
    while (got < length) {
      const ssize_t n = ::pread(fd, pending_.data() + start + got, length - got,
                                static_cast<off_t>(offset + static_cast<int64_t>(got)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = Status::FromErrno(errno, "sendfile", "");
        break;
      }
      if (n == 0) {
        failure = Status::Error("sendfile: file ended early");
        break;
      }
      got += static_cast<size_t>(n);
    }
    pending_.resize(start + got);
    if (!snapshot_.Has("Content-Type") && sniff_prefix_.empty() && got > 0) {
      sniff_prefix_.assign(pending_, start, std::min<size_t>(got, 512));
    }
    if (failure.ok()) return {};
    (void)flushStreaming();
    keep_alive_ = false;
    return failure;
  }

  Status send(std::string_view bytes) { return sendParts({asio::buffer(bytes.data(), bytes.size())}); }

  // Sends the parts in order with one gathering write (as far as the socket takes them), so
  // that a header and its body need neither two writes nor a copy into one buffer.
  Status sendParts(const std::array<asio::const_buffer, 4>& parts) {
    beast::error_code ec;
    asio::write(sock_, parts, ec);
    if (ec) {
      keep_alive_ = false;
      return netError(ec, "write");
    }
    return {};
  }

  std::string head(std::optional<uint64_t> length) {
    Headers h = snapshot_;
    if (!h.Has("Date")) h.Set("Date", FormatHTTPDate(Time::Now().Unix()));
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
    // A body the handler left unread is skipped after the answer only when it is small and on its
    // way: a client that waits for "100 Continue", which it never got, may send its next request
    // instead (RFC 9110), and that request would be taken for the body.
    if (body_parser_ && !body_parser_->is_done() && (expect_continue_ || !drainable())) {
      keep_alive_ = false;
    }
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

  // Sends what is buffered, after the header when that has not gone out yet (in the same write).
  Status flushStreaming() {
    std::string h;
    if (!head_sent_) {
      head_sent_ = true;
      h = head(std::nullopt);
    }
    if (h.empty() && pending_.empty()) return {};
    char hdr[32] = "";
    const bool framed = chunked_ && !pending_.empty();
    if (framed) std::snprintf(hdr, sizeof hdr, "%zx\r\n", pending_.size());
    const Status s = sendParts({asio::buffer(h), asio::buffer(hdr, std::strlen(hdr)),
                                asio::buffer(pending_), asio::buffer("\r\n", framed ? 2 : 0)});
    pending_.clear();
    // A large answer's buffer is not kept for the rest of the connection.
    if (pending_.capacity() > kBufferLimit) std::string().swap(pending_);
    return s;
  }

  Status finish() {
    if (hijacked_) return {};
    if (status_ == 0) status_ = 200;
    if (!head_sent_) {
      head_sent_ = true;
      std::optional<uint64_t> len;
      if (!declared_) len = written_;
      // Announced but not all written, and nothing sent yet: end after this answer.
      if (declared_ && *declared_ != written_ && !head_request_) keep_alive_ = false;
      const std::string h = head(len);
      const Status s = sendParts({asio::buffer(h), asio::buffer(pending_), {}, {}});
      pending_.clear();
      return s;
    }
    if (Status s = flushStreaming(); !s.ok()) return s;
    if (chunked_) return send("0\r\n\r\n");
    // A body shorter than announced leaves the client waiting: end the connection.
    if (declared_ && *declared_ != written_) keep_alive_ = false;
    return {};
  }

  // Whether what is left of the request body is small enough to read and drop, to keep the
  // connection.
  bool drainable() const {
    const auto left = body_parser_->content_length_remaining();
    return left && *left <= kMaxDrain;
  }

  // Reads a request header into parser, counting the block and its lines here: the parser's own
  // limit measures only what it holds unparsed, and it takes each field as soon as the next line
  // begins, so a block that arrives a field or so at a time would never reach that limit.
  beast::error_code readHeader(bhttp::request_parser<bhttp::empty_body>& parser) {
    parser.eager(false);
    uint64_t taken = 0;  // bytes of the block that the parser took
    size_t lines = 0;    // the request line, one per field (or more, folded), the empty last line
    beast::error_code ec;
    for (;;) {
      if (buffer_.size() > 0) {
        const asio::const_buffer data = buffer_.data();
        const size_t used = parser.put(data, ec);
        const char* begin = static_cast<const char*>(data.data());
        lines += static_cast<size_t>(std::count(begin, begin + used, '\n'));
        taken += used;
        buffer_.consume(used);
        if (taken > kHeaderLimit || lines > kHeaderFieldLimit + 2) {
          return bhttp::error::header_limit;
        }
        if (ec != bhttp::error::need_more) return ec;
        // The block has not ended yet, so all that is buffered belongs to it.
        if (taken + buffer_.size() > kHeaderLimit) return bhttp::error::header_limit;
      }
      const size_t room = beast::read_size(buffer_, 65536);
      if (room == 0) return bhttp::error::buffer_overflow;
      const size_t n = sock_.read_some(buffer_.prepare(room), ec);
      buffer_.commit(n);
      if (ec == asio::error::eof) {
        return parser.got_some() ? bhttp::error::partial_message : bhttp::error::end_of_stream;
      }
      if (ec) return ec;
    }
  }

  // Answers a request that never reaches the handler; the connection then ends.
  void refuse(int status) {
    const std::string line = std::to_string(status) + " " + std::string(StatusText(status));
    const std::string out = "HTTP/1.1 " + line +
                            "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                            "Connection: close\r\nContent-Length: " +
                            std::to_string(line.size()) + "\r\n\r\n" + line;
    (void)send(out);
  }

  // Reads and drops what the client still sends, for a short while, so that closing does not
  // reset the connection under the answer (see kLingerTime).
  void dropInput() {
    const int fd = sock_.native_handle();
    const auto deadline = std::chrono::steady_clock::now() + kLingerTime;
    uint64_t dropped = 0;
    char buf[16384];
    while (dropped < kLingerBytes) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      dropped += static_cast<uint64_t>(n);
    }
  }

  void resetPerRequest() {
    status_ = 0;
    head_sent_ = chunked_ = hijacked_ = expect_continue_ = head_request_ = false;
    written_ = body_read_ = 0;
    body_error_ = Status();
    declared_.reset();
    pending_.clear();
    sniff_prefix_.clear();
    snapshot_ = Headers();
  }

  bool serveOne(const RequestHandler& handler);

  tcp::socket sock_;
  bool ok_ = false;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> body_parser_;
  Status body_error_;  // the failure of reading the body, which every later read answers
  bool peer_closed_ = false;  // the client ended the connection between requests
  bool remote_known_ = false;
  std::string remote_addr_;  // "address:port" of the peer; empty when it could not be asked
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
  header.body_limit(boost::none);
  header.header_limit(kHeaderLimit);
  beast::error_code ec;
  try {
    ec = readHeader(header);
  } catch (const std::length_error&) {
    // One field longer than the library's fields can hold (64 KiB).
    ec = bhttp::error::header_limit;
  }
  if (ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
      ec == asio::error::connection_reset) {
    peer_closed_ = true;
    return false;
  }
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    refuse(431);
    return false;
  }
  if (ec) {
    // A malformed request: answer it when the peer is still there, then end.
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category()) refuse(400);
    return false;
  }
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
  std::optional<std::string> decoded = PercentDecode(req.raw_path, false);
  if (!decoded) {
    refuse(400);
    return false;
  }
  req.path = std::move(*decoded);
  for (const auto& field : msg) {
    req.headers.Add(std::string_view(field.name_string().data(), field.name_string().size()),
                    std::string_view(field.value().data(), field.value().size()));
  }
  if (const int status = framingStatus(req.headers, msg.version()); status != 0) {
    refuse(status);
    return false;
  }
  if (auto len = body_parser_->content_length()) req.content_length = *len;
  // The peer of a connection never changes: asked once, on its first request.
  if (!remote_known_) {
    remote_known_ = true;
    beast::error_code rec;
    const auto remote = sock_.remote_endpoint(rec);
    if (!rec) remote_addr_ = remote.address().to_string() + ":" + std::to_string(remote.port());
  }
  req.remote_addr = remote_addr_;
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
    if (!head_sent_ && !hijacked_) {
      resetPerRequest();
      WriteHeader(500, Headers());
      (void)Write("Internal Server Error\n");
    }
  }
  if (hijacked_) return false;
  // A handler that wrote no status still set header fields (an upload's "ETag"): they go out
  // with the 200 that the answer gets.
  if (status_ == 0) writer.WriteHeader(200);
  if (Status s = finish(); !s.ok()) return false;
  if (!body_parser_->is_done()) {
    // What the handler left unread is skipped when the answer kept the connection (see head()).
    if (!keep_alive_ || !drainable()) return false;
    char buf[8192];
    while (!body_parser_->is_done()) {
      Result<size_t> n = ReadBody(buf, sizeof buf);
      if (!n.ok() || *n == 0) return false;
    }
  }
  return keep_alive_;
}

}  // namespace

bool IsMalformedBody(const std::error_code& ec) {
  if (ec.category() != parserCategory()) return false;
  switch (static_cast<bhttp::error>(ec.value())) {
    case bhttp::error::header_limit:
    case bhttp::error::buffer_overflow:
    case bhttp::error::body_limit:
    case bhttp::error::bad_line_ending:
    case bhttp::error::bad_field:
    case bhttp::error::bad_value:
    case bhttp::error::bad_content_length:
    case bhttp::error::bad_transfer_encoding:
    case bhttp::error::bad_chunk:
    case bhttp::error::bad_chunk_extension:
    case bhttp::error::bad_obs_fold:
    case bhttp::error::multiple_content_length:
      return true;
    default:
      return false;
  }
}

void ServeConnection(int fd, const RequestHandler& handler) {
  CatchBrokenPipes();
  try {
    asio::io_context io;
    Connection conn(io, fd);
    conn.Run(handler);
  } catch (const std::exception& e) {
    Log(std::string("http: connection failed: ") + e.what());
  } catch (...) {
    // Nothing may end the thread with an exception: that would end the process.
    Log("http: connection failed");
  }
}

}  // namespace vantry::http
