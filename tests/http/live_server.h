// A real server on 127.0.0.1 in a thread of its own, for tests that need the wire.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "http/server.h"

namespace vantry::http {

// A server on 127.0.0.1 in a thread of its own, for the life of the fixture.
class LiveServer {
 public:
  explicit LiveServer(RequestHandler h) {
    Result<Listener> l = ListenTCP("127.0.0.1:0");
    EXPECT_TRUE(l.ok()) << l.status().message();
    listener_ = std::move(*l);
    port_ = std::stoi(listener_.address().substr(listener_.address().rfind(':') + 1));
    thread_ =
        std::thread([this, h = std::move(h)]() mutable { (void)Serve(listener_, std::move(h)); });
  }
  ~LiveServer() {
    // Wakes the blocked accept, which then fails for good and ends Serve.
    ::shutdown(listener_.fd(), SHUT_RDWR);
    thread_.join();
  }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Sends raw bytes on a new connection (then ends the sending side when shut_write is set)
  // and reads until the server closes it.
  std::string exchange(const std::string& bytes, bool shut_write = false) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // A server that never answers fails the test instead of hanging it.
    const timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    if (shut_write) ::shutdown(fd, SHUT_WR);
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
      out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
  }

 private:
  Listener listener_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vantry::http
