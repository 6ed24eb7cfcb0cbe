#include "http/server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "base/log.h"

namespace vantry::http {

namespace {

// Expects an IPv4 or IPv6 address; whatever is not AF_INET6 is read as IPv4. The brackets keep the
// colons of an IPv6 host apart from the one before the port, so ListenTCP can split the result at
// its last colon.
std::string formatAddress(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(a->sin6_port));
  }
  const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
  ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(a->sin_port));
}

// Failures name the address as it was asked for ("listen tcp 127.0.0.1:80: bind: ...").
Result<Listener> listenOn(const sockaddr* addr, socklen_t len, bool dual_stack,
                          std::string_view address) {
  const std::string context = "listen tcp " + std::string(address);
  const int fd = ::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::FromErrno(errno, "socket", "").Wrap(context);
  // Owns fd until the listener is handed out.
  Listener guard(fd, "");
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (dual_stack) {
    const int zero = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  if (::bind(fd, addr, len) != 0) return Status::FromErrno(errno, "bind", "").Wrap(context);
  if (::listen(fd, SOMAXCONN) != 0) return Status::FromErrno(errno, "listen", "").Wrap(context);
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen) != 0) {
    return Status::FromErrno(errno, "getsockname", "").Wrap(context);
  }
  return Listener(guard.release(), formatAddress(bound));
}

// Connection threads get a bounded stack: on 32-bit targets the default (the stack limit,
// often 8 MiB) would let a few hundred connections use up the address space.
constexpr size_t kConnectionStack = 2 * 1024 * 1024;

// Lives on the heap because startConnectionThread may return before the new thread reads it. The
// shared pointer keeps the handler alive for a connection that outlasts Serve.
struct ConnectionStart {
  int fd;
  std::shared_ptr<const RequestHandler> handler;
};

void* connectionMain(void* arg) {
  // Takes back ownership of the block and holds it until ServeConnection returns, so the handler
  // reference stays valid throughout.
  std::unique_ptr<ConnectionStart> start(static_cast<ConnectionStart*>(arg));
  ServeConnection(start->fd, *start->handler);
  return nullptr;
}

// On failure fd still belongs to the caller and the start block is freed here; on success the
// thread owns both.
Status startConnectionThread(int fd, const std::shared_ptr<const RequestHandler>& handler) {
  pthread_attr_t attr;
  if (int err = ::pthread_attr_init(&attr); err != 0)
    return Status::FromErrno(err, "pthread_attr_init", "");
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  ::pthread_attr_setstacksize(&attr, kConnectionStack);
  auto start = std::make_unique<ConnectionStart>(ConnectionStart{fd, handler});
  pthread_t tid;
  const int err = ::pthread_create(&tid, &attr, connectionMain, start.get());
  ::pthread_attr_destroy(&attr);
  if (err != 0) return Status::FromErrno(err, "pthread_create", "");
  (void)start.release();  // the thread owns it now
  return {};
}

// The port of a listen address: empty for any free port, a decimal number up to 65535 (with an
// optional sign, so "-1" is refused rather than wrapped), or a service name the system knows.
Result<uint16_t> parsePort(std::string_view address, const std::string& port) {
  if (port.empty()) return uint16_t{0};
  std::string_view digits = port;
  const bool negative = digits.front() == '-';
  if (digits.front() == '+' || negative) digits.remove_prefix(1);
  // A lone "+" or "-" leaves no digits and goes on to the service lookup with the full text.
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    uint32_t n = 0;
    for (char c : digits) {
      n = n * 10 + static_cast<uint32_t>(c - '0');
      // Stopping early keeps n from overflowing on long input: "99999999999" ends the loop at
      // 99999.
      if (n > 65535) break;
    }
    // "-0" still counts as 0, while "-1" is moved out of range so that the next check refuses it.
    if (negative && n != 0) n = 65536;
    if (n > 65535) {
      return Status(std::make_error_code(std::errc::invalid_argument),
                    "listen tcp " + std::string(address) + ": invalid port");
    }
    return static_cast<uint16_t>(n);
  }
  servent entry{};
  servent* found = nullptr;
  char buf[1024];
  // An unknown name can return 0 with found left null, so both are tested.
  if (::getservbyname_r(port.c_str(), "tcp", &entry, buf, sizeof buf, &found) != 0 ||
      found == nullptr) {
    return Status(std::make_error_code(std::errc::invalid_argument),
                  "listen tcp " + std::string(address) + ": unknown port " + port);
  }
  // s_port is an int holding a 16-bit value in network byte order, hence the narrowing before
  // ntohs.
  return static_cast<uint16_t>(ntohs(static_cast<uint16_t>(found->s_port)));
}

}  // namespace

Result<Listener> ListenTCP(std::string_view address) {
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return Status(std::make_error_code(std::errc::invalid_argument),
                  "listen tcp " + std::string(address) + ": missing port in address");
  }
  std::string host(address.substr(0, colon));
  const std::string port(address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  Result<uint16_t> port_number = parsePort(address, port);
  if (!port_number.ok()) return port_number.status();
  if (host.empty()) {
    // Every address: IPv6 with IPv4 mapped in when the system has IPv6, else IPv4 alone.
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_any;
    a6.sin6_port = htons(port_number.value());
    Result<Listener> l = listenOn(reinterpret_cast<sockaddr*>(&a6), sizeof a6, true, address);
    if (l.ok()) return l;
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = htonl(INADDR_ANY);
    a4.sin_port = a6.sin6_port;
    return listenOn(reinterpret_cast<sockaddr*>(&a4), sizeof a4, false, address);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  const int rc =
      ::getaddrinfo(host.c_str(), std::to_string(port_number.value()).c_str(), &hints, &res);
  if (rc != 0) {
    return Status(std::make_error_code(std::errc::invalid_argument),
                  "listen tcp " + std::string(address) + ": " + ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(res, &::freeaddrinfo);
  Status last = Status::Error("listen tcp " + std::string(address) + ": no address");
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    Result<Listener> l = listenOn(ai->ai_addr, ai->ai_addrlen, false, address);
    if (l.ok()) return l;
    last = l.status();
  }
  return last;
}

void CatchBrokenPipes() {
  // Signal handlers belong to the whole process, while connection threads call this concurrently;
  // the flag installs the handler once.
  static std::once_flag once;
  std::call_once(once, [] {
    // A peer that leaves mid-answer makes sendfile raise SIGPIPE, which would end the process.
    // A handler that does nothing turns it into EPIPE; unlike ignoring the signal, it is reset
    // at exec, so child processes still get the default behaviour.
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
  });
}

Status Serve(const Listener& listener, RequestHandler handler) {
  CatchBrokenPipes();
  auto shared = std::make_shared<const RequestHandler>(std::move(handler));
  std::chrono::milliseconds backoff{0};
  for (;;) {
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Saved at once, because later calls such as Log may overwrite errno.
      const int err = errno;
      if (err == EINTR || err == ECONNABORTED || err == EMFILE || err == ENFILE || err == ENOBUFS ||
          err == ENOMEM || err == EPROTO || err == EPERM) {
        // Like a busy file table, these pass; wait a little longer each time in a row.
        backoff = backoff.count() == 0 ? std::chrono::milliseconds(5)
                                       : std::min(backoff * 2, std::chrono::milliseconds(1000));
        // Failures in a row wait 5, 10, 20 and so on up to 640 ms, then 1000 ms each time.
        Log("http: Accept error: " + std::string(std::strerror(err)) + "; retrying in " +
            std::to_string(backoff.count()) + "ms");
        std::this_thread::sleep_for(backoff);
        continue;
      }
      return Status::FromErrno(err, "accept", listener.address());
    }
    backoff = std::chrono::milliseconds(0);
    // A thread that cannot be started costs this one connection; the loop goes on accepting.
    if (Status s = startConnectionThread(fd, shared); !s.ok()) {
      Log("http: cannot start connection thread: " + s.message());
      ::close(fd);
    }
  }
}

}  // namespace vantry::http
