// The HTTP/1.1 server: a TCP listener and the accept loop that runs every connection in a
// thread of its own (blocking reads and writes, keep-alive, no time-outs), calling one
// RequestHandler per request. Only session.cc knows the wire protocol.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/status.h"
#include "base/unique_fd.h"
#include "http/handler.h"

namespace vantry::http {

// An open, listening TCP socket. Move-only; closes the socket when destroyed.
class Listener {
 public:
  Listener() = default;
  Listener(int fd, std::string address) : fd_(fd), address_(std::move(address)) {}

  int fd() const { return fd_.get(); }
  int release() { return fd_.release(); }
  // The bound address as "host:port"; an IPv6 host is written in brackets ("[::]:8080").
  const std::string& address() const { return address_; }

 private:
  UniqueFd fd_;
  std::string address_;
};

// Listens on "host:port" (host may be empty for every address, a name, an IPv4 address or an
// IPv6 address in brackets; port 0 picks a free one). Fails with the system error.
Result<Listener> ListenTCP(std::string_view address);

// Accepts connections for ever, each served in its own detached thread. Returns only when
// accepting fails for good (transient failures such as too many open files are retried).
Status Serve(const Listener& listener, RequestHandler handler);

// Makes a broken connection an error (EPIPE) instead of a signal that ends the process.
// Serve and ServeConnection call it; safe to call more than once.
void CatchBrokenPipes();

// Serves one accepted connection until the peer closes it (session.cc). Takes ownership of fd.
void ServeConnection(int fd, const RequestHandler& handler);

}  // namespace vantry::http
