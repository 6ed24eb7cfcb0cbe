#include "http/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "http/live_server.h"

namespace vantry::http {
namespace {

void testHandler(ResponseWriter& w, Request& r) {
  if (r.path == "/echo") {
    Result<std::string> body = r.ReadAll();
    (void)w.Write(r.method + " " + r.raw_path + " ? " + r.raw_query + " | " +
                  (body.ok() ? *body : "ERR"));
  } else if (r.path == "/big") {
    for (int i = 0; i < 3; ++i) (void)w.Write(std::string(100000, static_cast<char>('a' + i)));
  } else if (r.path == "/created") {
    w.headers().Set("Location", "/x");
    w.WriteHeader(201);
  } else if (r.path == "/not-modified") {
    w.WriteHeader(304);
    (void)w.Write("dropped");
  } else if (r.path == "/file") {
    char name[] = "/tmp/vantry-sendfile-XXXXXX";
    const int fd = ::mkstemp(name);
    ::unlink(name);
    const std::string data = "0123456789";
    (void)::write(fd, data.data(), data.size());
    w.headers().Set("Content-Length", "4");
    (void)w.SendFile(fd, 3, 4);
    ::close(fd);
  } else if (r.path == "/shortfile") {
    // The file holds less than the announced length (it shrank since its stat).
    char name[] = "/tmp/vantry-sendfile-XXXXXX";
    const int fd = ::mkstemp(name);
    ::unlink(name);
    (void)::write(fd, "abcd", 4);
    w.headers().Set("Content-Length", "10");
    EXPECT_FALSE(w.SendFile(fd, 0, 10).ok());
    ::close(fd);
  } else if (r.path == "/bigfile") {
    char name[] = "/tmp/vantry-sendfile-XXXXXX";
    const int fd = ::mkstemp(name);
    ::unlink(name);
    const int64_t size = int64_t{256} << 20;  // sparse: nothing is written to disk
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    w.headers().Set("Content-Length", std::to_string(size));
    EXPECT_FALSE(w.SendFile(fd, 0, size).ok());  // the client leaves early
    ::close(fd);
  } else if (r.path == "/headers-only") {
    w.headers().Set("ETag", "\"abc\"");
  } else if (r.path == "/overlong") {
    w.headers().Set("Content-Length", "3");
    EXPECT_TRUE(w.Write("abc").ok());
    EXPECT_FALSE(w.Write("de").ok());
  } else if (r.path == "/ws") {
    Result<std::unique_ptr<WebSocket>> ws = w.UpgradeWebSocket();
    if (!ws.ok()) {
      w.WriteHeader(400);
      return;
    }
    Result<std::string> msg = (*ws)->ReadMessage();
    if (msg.ok()) (void)(*ws)->WriteText("echo " + *msg);
    (void)(*ws)->Close();
  } else if (r.path == "/body-status") {
    // Drains the rest in a destructor, as upload handlers do, however the handler ends.
    struct DrainAtEnd {
      Request& r;
      ~DrainAtEnd() { (void)r.Drain(); }
    } at_end{r};
    Result<std::string> body = r.ReadAll();
    const Status s = body.ok() ? Status() : body.status();
    w.WriteHeader(ErrorToHTTP(s, false));
    (void)w.Write(s.ok() ? *body : s.message());
  } else if (r.path == "/header\r\nx") {
    (void)w.Write("never");
  } else {
    w.headers().Set("X-Path", r.path);
    (void)w.Write("");
  }
}

TEST(ServerTest, KeepAliveBodiesAndFraming) {
  LiveServer s(testHandler);
  // Three requests go out in one piece on a single connection; a body length misread in the first
  // or second would garble the one after it. Only the last asks to close.
  const std::string out = s.exchange(
      "POST /echo/../echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
      "PUT /echo?a=%20b HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
      "chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
      "GET /a%20b/%2e%2e HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // Paths arrive decoded but not cleaned: "/echo/../echo" is not "/echo".
  EXPECT_NE(out.find("X-Path: /echo/../echo\r\n"), std::string::npos) << out;
  // The chunks of 3 and 2 bytes, "abc" and "de", are joined to "abcde", while the query keeps its
  // percent escape.
  EXPECT_NE(out.find("PUT /echo ? a=%20b | abcde"), std::string::npos) << out;
  EXPECT_NE(out.find("X-Path: /a b/..\r\n"), std::string::npos) << out;
  EXPECT_NE(
      out.find("Content-Length: " +
               std::to_string(std::string_view("PUT /echo ? a=%20b | abcde").size()) + "\r\n"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("Connection: close\r\n"), std::string::npos);
}

TEST(ServerTest, LargeAnswersAreChunkedAndSmallOnesCounted) {
  LiveServer s(testHandler);
  const std::string big = s.exchange("GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(big.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  // The run is found whole only if no chunk header falls inside the bytes of the last write.
  EXPECT_NE(big.find(std::string(100000, 'c')), std::string::npos);
  EXPECT_TRUE(big.ends_with("0\r\n\r\n"));

  const std::string created =
      s.exchange("GET /created HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(created.starts_with("HTTP/1.1 201 Created\r\n")) << created;
  EXPECT_NE(created.find("Content-Length: 0\r\n"), std::string::npos);

  const std::string nm =
      s.exchange("GET /not-modified HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(nm.starts_with("HTTP/1.1 304 Not Modified\r\n"));
  EXPECT_EQ(nm.find("dropped"), std::string::npos);

  // Header fields of a handler that wrote no status go out with the 200.
  const std::string etag =
      s.exchange("GET /headers-only HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(etag.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(etag.find("ETag: \"abc\"\r\n"), std::string::npos) << etag;

  // What goes beyond the announced length is refused, so the next answer stays intact.
  const std::string overlong = s.exchange(
      "GET /overlong HTTP/1.1\r\nHost: x\r\n\r\nGET /created HTTP/1.1\r\nHost: x\r\nConnection: "
      "close\r\n\r\n");
  EXPECT_NE(overlong.find("Content-Length: 3\r\n"), std::string::npos) << overlong;
  // The next status line follows "abc" directly, so neither byte of the refused "de" reached the
  // connection.
  EXPECT_NE(overlong.find("\r\n\r\nabcHTTP/1.1 201 Created\r\n"), std::string::npos) << overlong;

  const std::string file = s.exchange("GET /file HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(file.ends_with("\r\n\r\n3456")) << file;

  const std::string head = s.exchange("HEAD /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(head.find("aaaa"), std::string::npos);
  // The same type as for GET, although no body goes out.
  EXPECT_NE(head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << head;
}

// Every answer on a kept-alive connection, byte for byte (less the Date fields), whatever way
// the handler wrote it: a file part, text, no body, a chunked body, HEAD, a file that ended early.
TEST(ServerTest, KeptAliveAnswersKeepTheirBytes) {
  LiveServer s(testHandler);
  std::string out = s.exchange(
      "GET /file HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi"
      "GET /not-modified HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /big HTTP/1.1\r\nHost: x\r\n\r\n"
      "HEAD /file HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /created HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /file HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /shortfile HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /created HTTP/1.1\r\nHost: x\r\n\r\n");
  for (size_t at; (at = out.find("\r\nDate: ")) != std::string::npos;) {
    out.erase(at, out.find("\r\n", at + 2) - at);
  }
  const std::string file =
      "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
  std::string big =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: "
      "chunked\r\n\r\n";
  for (int i = 0; i < 3; ++i) big += "186a0\r\n" + std::string(100000, static_cast<char>('a' + i)) + "\r\n";
  big += "0\r\n\r\n";
  const std::string created = "HTTP/1.1 201 Created\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n";
  const std::string want =
      file + "3456" +
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
      "18\r\n\r\nPOST /echo ?  | hi" +
      "HTTP/1.1 304 Not Modified\r\n\r\n" + big + file + created + file + "3456" +
      // What the file still held, then the end of the connection.
      "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Type: text/plain; "
      "charset=utf-8\r\n\r\nabcd";
  EXPECT_EQ(out.size(), want.size());
  const size_t differ = std::mismatch(out.begin(), out.end(), want.begin(), want.end()).first - out.begin();
  EXPECT_EQ(out, want) << "first difference at " << differ << ": "
                       << out.substr(differ > 40 ? differ - 40 : 0, 120);
}

// A small answer leaves in one write, the header with its body: the client never waits for a
// second part. On a packet socket each write arrives as one packet.
TEST(ServerTest, ASmallAnswerLeavesInOneWrite) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
  std::thread server([fd = sv[0]] { ServeConnection(fd, testHandler); });
  const timeval limit{20, 0};
  ::setsockopt(sv[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::pair<std::string, std::string> cases[] = {
      {"GET /file HTTP/1.1\r\nHost: x\r\n\r\n", "\r\n\r\n3456"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi", "\r\n\r\nPOST /echo ?  | hi"},
  };
  for (const auto& [request, end] : cases) {
    SCOPED_TRACE(request);
    ASSERT_EQ(::send(sv[1], request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string packet(1 << 16, '\0');
    const ssize_t n = ::recv(sv[1], packet.data(), packet.size(), 0);
    ASSERT_GT(n, 0);
    packet.resize(static_cast<size_t>(n));
    EXPECT_TRUE(packet.starts_with("HTTP/1.1 200 OK\r\n")) << packet;
    EXPECT_TRUE(packet.ends_with(end)) << packet;
  }
  ::close(sv[1]);
  server.join();
}

// Answers go out as they are written, never held back for the client's acknowledgement of the
// last segment (Nagle's algorithm), which would cost each small answer on a kept-alive
// connection the client's delayed-ACK time.
TEST(ServerTest, ConnectionsSendWithoutDelay) {
  Result<Listener> l = ListenTCP("127.0.0.1:0");
  ASSERT_TRUE(l.ok()) << l.status().message();
  const int port = std::stoi(l->address().substr(l->address().rfind(':') + 1));
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const int fd = ::accept4(l->fd(), nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::thread server([fd] { ServeConnection(fd, testHandler); });
  const std::string request = "GET /file HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  char buf[4096];
  ASSERT_GT(::recv(client, buf, sizeof buf, 0), 0);
  // The connection is kept alive, so the server's descriptor is still open.
  int on = 0;
  socklen_t len = sizeof on;
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
  EXPECT_EQ(on, 1);
  ::close(client);
  server.join();
}

TEST(ServerTest, ContinueAndMalformedRequests) {
  LiveServer s(testHandler);
  const std::string cont = s.exchange(
      "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\nConnection: "
      "close\r\n\r\nok");
  EXPECT_TRUE(cont.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n")) << cont;
  EXPECT_TRUE(cont.ends_with("POST /echo ?  | ok"));
  // Once "100 Continue" went out the body comes, and the connection is kept.
  const std::string next = "GET /created HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string kept = s.exchange(
      "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok" +
      next);
  EXPECT_NE(kept.find("HTTP/1.1 201 Created\r\n"), std::string::npos) << kept;
  // An answer that never asked for the body: the client may skip it and send the next request,
  // which must not be read as the body.
  const std::string skipped = s.exchange(
      "PUT /x HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 20\r\n\r\n" + next);
  EXPECT_TRUE(skipped.starts_with("HTTP/1.1 200 OK\r\n")) << skipped;
  EXPECT_NE(skipped.find("Connection: close\r\n"), std::string::npos) << skipped;
  EXPECT_EQ(skipped.find("HTTP/1.1", 1), std::string::npos) << skipped;

  EXPECT_TRUE(s.exchange("GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n")
                  .starts_with("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_TRUE(s.exchange("NOT HTTP AT ALL\r\n\r\n").starts_with("HTTP/1.1 400 Bad Request\r\n"));
  // A decoded line break in the path never reaches a header line.
  const std::string crlf =
      s.exchange("GET /header%0D%0Ax HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(crlf.find("\r\nx\r\n"), std::string::npos);
}

TEST(ServerTest, BodyErrorsKeepTheirKind) {
  LiveServer s(testHandler);
  struct Case {
    std::string request;
    bool shut_write;
    std::string want;       // how the answer begins
    std::string body_text;  // a text that the answer holds
  };
  const std::string chunked = "PUT /body-status HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const Case cases[] = {
      // A body that ends early is an unexpected failure, not a missing file.
      {"PUT /body-status HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc", true,
       "HTTP/1.1 500 ", "partial message"},
      {chunked + "3\r\nabc\r\n", true, "HTTP/1.1 500 ", "partial message"},
      // What the client framed wrongly is its own fault.
      {chunked + "zz\r\nabc\r\n0\r\n\r\n", false, "HTTP/1.1 400 ", "bad chunk"},
      {chunked + "3\r\nabc\r\n0\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n", false,
       "HTTP/1.1 400 ", "trailer"},
      {chunked + "3\r\nabc\r\n0\r\n" + std::string(3 << 20, 'a'), false, "HTTP/1.1 400 ",
       "trailer"},
      {chunked + "3\r\nabc\r\n0\r\nX-A: b\r\n\r\n", true, "HTTP/1.1 200 ", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 120));
    const std::string out = s.exchange(c.request, c.shut_write);
    EXPECT_TRUE(out.starts_with(c.want)) << out.substr(0, 300);
    EXPECT_NE(out.find(c.body_text), std::string::npos) << out.substr(0, 300);
  }
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ServerTest, RefusedFramingIsAnsweredAndCloses) {
  LiveServer s(testHandler);
  const std::string next = "GET /created HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 501 "},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n",
       "HTTP/1.1 400 "},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 400 "},
      {"GET /echo HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /echo HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /echo HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"GET /echo HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      // Empty fields, which the parser takes one by one as they come: the block is counted all
      // the same, and so are its fields.
      {"GET /echo HTTP/1.1\r\nHost: x\r\n" + repeat("a:\r\n", 1 << 18) + "\r\n", "HTTP/1.1 431 "},
      {"GET /echo HTTP/1.1\r\nHost: x\r\n" + repeat("X: y\r\n", 1000) + "\r\n", "HTTP/1.1 431 "},
  };
  for (const auto& [request, want] : cases) {
    SCOPED_TRACE(request.substr(0, 80));
    const std::string out = s.exchange(request + next);
    EXPECT_TRUE(out.starts_with(want)) << out.substr(0, 300);
    EXPECT_NE(out.find("Connection: close\r\n"), std::string::npos) << out.substr(0, 300);
    EXPECT_EQ(out.find("201 Created"), std::string::npos) << out.substr(0, 300);
  }
}

// A client that sends its header a field at a time, each read whole, never lets the parser hold
// more than the field it is in unparsed: the block is limited all the same.
TEST(ServerTest, AHeaderBlockReadFieldByFieldIsLimited) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  std::thread server([fd = sv[0]] { ServeConnection(fd, testHandler); });
  const int client = sv[1];
  const timeval limit{20, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const auto put = [client](const std::string& bytes) {
    if (::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size())) {
      return false;
    }
    // Until the server has read it all: a write this small is one piece on the socket, which the
    // server then reads whole.
    for (int queued = 1; ::ioctl(client, SIOCOUTQ, &queued) == 0 && queued > 0;)
      std::this_thread::yield();
    return true;
  };
  // A first request with a large header leaves the connection a buffer that reads a field at once.
  ASSERT_TRUE(put("GET /a HTTP/1.1\r\nHost: x\r\nX-A: " + std::string(40000, 'a') +
                  "\r\nX-B: " + std::string(40000, 'b') + "\r\n\r\n"));
  // 40 fields of 30 KB: few, but over 1 MiB together. Each write ends with the first letter of
  // the next field, which tells the parser that the field before it is whole.
  ASSERT_TRUE(put("GET /b HTTP/1.1\r\nHost: x\r\nX"));
  for (int i = 0; i < 40; ++i) {
    if (!put("-F" + std::to_string(i) + ": " + std::string(30000, 'f') + "\r\nX")) break;
  }
  (void)put("-End: e\r\n\r\n");
  ::shutdown(client, SHUT_WR);
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::recv(client, buf, sizeof buf, 0)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  ::close(client);
  server.join();
  EXPECT_TRUE(out.starts_with("HTTP/1.1 200 OK\r\n")) << out.substr(0, 300);
  const size_t second = out.find("HTTP/1.1", 1);
  ASSERT_NE(second, std::string::npos) << out.substr(0, 300);
  EXPECT_EQ(out.substr(second, 13), "HTTP/1.1 431 ");
}

TEST(ServerTest, AClientLeavingMidFileEndsOnlyItsConnection) {
  LiveServer s(testHandler);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(s.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string req = "GET /bigfile HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  char buf[4096];
  // Waiting for the first bytes makes sure the answer has begun before the connection is dropped.
  ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
  ::close(fd);
  // The process is still there (no SIGPIPE) and serves the next client.
  const std::string next =
      s.exchange("GET /created HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(next.starts_with("HTTP/1.1 201 Created\r\n"));
}

TEST(ServerTest, WebSocketUpgradeHandsOverTheConnection) {
  LiveServer s(testHandler);
  // One masked text frame "hi" (mask 01 02 03 04), then a close frame.
  const std::string frame =
      std::string("\x81\x82\x01\x02\x03\x04", 6) + std::string{'h' ^ 1, 'i' ^ 2};
  const std::string close = std::string("\x88\x80\x00\x00\x00\x00", 6);
  const std::string out = s.exchange(
      "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
      frame + close);
  EXPECT_TRUE(out.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << out;
  EXPECT_NE(out.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);
  EXPECT_EQ(out.find("Server:"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string("\x81\x07") + "echo hi"), std::string::npos);
  // A plain request to the same handler cannot be upgraded.
  EXPECT_TRUE(s.exchange("GET /ws HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                  .starts_with("HTTP/1.1 400"));
}

}  // namespace
}  // namespace vantry::http
