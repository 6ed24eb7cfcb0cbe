// The command and search sockets end to end: a real listener, a real WebSocket client.
#include "http/websocket_upgrade.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/http_fixture.h"
#include "http/server.h"

namespace vantry::api {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

class SocketTest : public HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    v_->NoAuth = true;
    User def = *v_->default_user();
    def.FileSystem = v_->NewFS(def.Scope);
    def.AllowCommands = true;
    def.Commands = std::vector<std::string>{"sh", "pwd", "no-such-program-anywhere"};
    def.Rules.emplace();
    refuse(def, {"/private"});
    v_->SetDefaultUser(def);

    Result<http::Listener> l = http::ListenTCP("127.0.0.1:0");
    ASSERT_TRUE(l.ok());
    listener_ = std::make_unique<http::Listener>(std::move(l).value());
    port_ = listener_->address().substr(listener_->address().rfind(':') + 1);
    RequestHandler handler = Handler(v_.get());
    server_ = std::thread([this, handler] { (void)http::Serve(*listener_, handler); });
  }
  void TearDown() override {
    ::shutdown(listener_->fd(), SHUT_RDWR);
    server_.join();
    listener_.reset();
    HttpTest::TearDown();
  }

  // Sends one message on the socket of target and collects what comes back until the server
  // closes the connection.
  std::vector<std::string> exchange(const std::string& target, const std::string& message) {
    net::io_context ioc;
    tcp::resolver resolver(ioc);
    beast::websocket::stream<tcp::socket> ws(ioc);
    net::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port_));
    ws.handshake("127.0.0.1:" + port_, target);
    ws.write(net::buffer(message));
    std::vector<std::string> messages;
    for (;;) {
      beast::flat_buffer buf;
      beast::error_code ec;
      ws.read(buf, ec);
      if (ec) break;
      messages.push_back(beast::buffers_to_string(buf.data()));
    }
    return messages;
  }

  std::string join(const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& p : parts) all += p;
    return all;
  }

  std::unique_ptr<http::Listener> listener_;
  std::string port_;
  std::thread server_;
};

TEST_F(SocketTest, HandshakeChecksInOrder) {
  struct Case {
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    int want;
  };
  const std::vector<std::pair<std::string, std::string>> good = {
      {"Connection", "keep-alive, Upgrade"},
      {"Upgrade", "websocket"},
      {"Sec-Websocket-Version", "13"},
      {"Sec-Websocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
      {"Host", "example.org:8080"}};
  auto without = [&](const std::string& name) {
    std::vector<std::pair<std::string, std::string>> h;
    for (const auto& kv : good) {
      if (kv.first != name) h.push_back(kv);
    }
    return h;
  };
  auto with = [&](const std::string& name, const std::string& value) {
    auto h = without(name);
    h.emplace_back(name, value);
    return h;
  };
  const Case cases[] = {
      {"GET", without("Connection"), 400},
      {"POST", without("Upgrade"), 400},  // the upgrade headers are checked before the method
      {"POST", good, 405},
      {"GET", with("Sec-Websocket-Version", "8"), 400},
      {"GET", with("Origin", "http://evil.example"), 403},
      {"GET", with("Origin", "not a url"), 403},
      {"POST", with("Origin", "http://evil.example"), 405},
      {"GET", without("Sec-Websocket-Key"), 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Answer a = send(c.method, "/api/command/", c.headers);
    EXPECT_EQ(a.code, c.want);
    EXPECT_EQ(a.body, std::string(http::StatusText(c.want)) + "\n");
    EXPECT_EQ(a.headers.Get("Sec-Websocket-Version"), "13");
  }
  Request r;
  r.method = "GET";
  for (const auto& kv : with("Origin", "HTTP://EXAMPLE.ORG:8080/page"))
    r.headers.Add(kv.first, kv.second);
  EXPECT_EQ(http::CheckWebSocketHandshake(r).first, 0);
}

TEST_F(SocketTest, CommandOutputArrivesInPiecesEachOnce) {
  writeFile("slow.sh", "for i in 1 2 3 4; do echo line$i; echo err$i >&2; sleep 0.3; done\n");
  std::vector<std::string> messages = exchange("/api/command/", "sh slow.sh");
  EXPECT_EQ(join(messages), "line1\nerr1\nline2\nerr2\nline3\nerr3\nline4\nerr4\n");
  EXPECT_GE(messages.size(), 3u);
}

TEST_F(SocketTest, CommandRefusalsAndDirectories) {
  EXPECT_EQ(exchange("/api/command/", "rm -rf /"),
            std::vector<std::string>{"Command not allowed."});
  EXPECT_EQ(exchange("/api/command/", "sh\n"), std::vector<std::string>{"Command not allowed."})
      << "the line feed stays part of the word";
  EXPECT_EQ(exchange("/api/command/", "no-such-program-anywhere"),
            std::vector<std::string>{"Command not implemented."});

  std::filesystem::create_directories(scope_ + "/sub");
  EXPECT_EQ(join(exchange("/api/command/sub", "pwd")), scope_ + "/sub\n");
  EXPECT_EQ(join(exchange("/api/command/sub/../../..", "pwd")), scope_ + "\n");
  EXPECT_TRUE(exchange("/api/command/missing", "pwd").empty());
  writeFile("file", "x");
  EXPECT_TRUE(exchange("/api/command/file", "pwd").empty());
  EXPECT_TRUE(exchange("/api/command/", "sh -c true").empty()) << "nothing printed, nothing sent";
  // The program knows itself by the name on the line, not by the path it was found at (the tab
  // keeps "echo $0" one word here and two for the shell).
  EXPECT_EQ(join(exchange("/api/command/", "sh -c echo\t$0")), "sh\n");

  User def = *v_->default_user();
  def.AllowCommands = false;
  v_->SetDefaultUser(def);
  EXPECT_EQ(exchange("/api/command/", "pwd"), std::vector<std::string>{"Command not allowed."});
}

TEST_F(SocketTest, SearchStreamsOneMessagePerResult) {
  writeFile("docs/annual-report.txt", "x");
  writeFile("docs/reports/q1.txt", "x");
  writeFile("REPORT.md", "x");
  writeFile("private/report-secret.txt", "x");
  writeFile("pics/holiday.jpg", "x");
  writeFile("pics/work.png", "x");

  EXPECT_EQ(exchange("/api/search/", "report"),
            (std::vector<std::string>{R"({"dir":false,"path":"docs/annual-report.txt"})",
                                      R"({"dir":true,"path":"docs/reports"})",
                                      R"({"dir":false,"path":"docs/reports/q1.txt"})"}));
  EXPECT_TRUE(exchange("/api/search/", "Report").empty());
  EXPECT_EQ(exchange("/api/search/", "case:insensitive Report"),
            (std::vector<std::string>{R"({"dir":false,"path":"REPORT.md"})",
                                      R"({"dir":false,"path":"docs/annual-report.txt"})",
                                      R"({"dir":true,"path":"docs/reports"})",
                                      R"({"dir":false,"path":"docs/reports/q1.txt"})"}));
  EXPECT_EQ(exchange("/api/search/", "type:image holiday"),
            (std::vector<std::string>{R"({"dir":false,"path":"pics/holiday.jpg"})"}));
  EXPECT_EQ(exchange("/api/search/docs", "q1"),
            (std::vector<std::string>{R"({"dir":false,"path":"reports/q1.txt"})"}));
  EXPECT_EQ(exchange("/api/search/docs/../../..", "\"annual-report\""),
            (std::vector<std::string>{R"({"dir":false,"path":"docs/annual-report.txt"})"}));
  EXPECT_TRUE(exchange("/api/search/", "secret").empty());
  EXPECT_TRUE(exchange("/api/search/nothing", "x").empty());
}

}  // namespace
}  // namespace vantry::api
