/*
 * Sends one form-encoded POST over HTTP or HTTPS and reads a yes or no out of the JSON answer.
 * reCaptcha builds the form and hands it to PostForm, which splits the address and runs the
 * network coroutine on an io_context of its own, so the calling thread blocks until the exchange
 * ends. Network exceptions stop in PostForm and become error statuses. The verification address is
 * the one piece of shared state; it sits behind a mutex and is copied out before use.
 */
#include "api/recaptcha.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>
#include <mutex>

#include "base/mutex.h"
#include "base/time.h"
#include "core/json.h"
#include "http/url.h"

namespace vantry::api {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

Mutex url_mu;
std::string verify_url GUARDED_BY(url_mu) = std::string(kDefaultReCaptchaVerifyURL);

// An address cut into what the connection needs: host and port for the resolver, target for the
// request line. An https address that ends in "/check?x=1" and names no port gives tls true, port
// "443" and target "/check?x=1".
struct Target {
  bool tls = false;
  std::string host, port, target;
};

Result<Target> parseTarget(std::string_view url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return Status::Error("recaptcha: bad verification address " + std::string(url));
  Target t;
  const std::string scheme(u->scheme());
  if (scheme == "https")
    t.tls = true;
  else if (scheme != "http")
    return Status::Error("recaptcha: unsupported scheme " + scheme);
  t.host = std::string(u->host());
  t.port = u->has_port() ? std::string(u->port()) : (t.tls ? "443" : "80");
  // Path and query are taken still percent-encoded because they go into the request line as they
  // are. A fragment is not carried over.
  t.target = std::string(u->encoded_path());
  // A request line needs a target, so an address of just a host asks for "/".
  if (t.target.empty()) t.target = "/";
  if (u->has_query()) t.target += "?" + std::string(u->encoded_query());
  return t;
}

bhttp::request<bhttp::string_body> makeRequest(const Target& t, std::string_view body) {
  bhttp::request<bhttp::string_body> req{bhttp::verb::post, t.target, 11};
  req.set(bhttp::field::host, t.host);
  req.set(bhttp::field::content_type, "application/x-www-form-urlencoded");
  req.set(bhttp::field::user_agent, "Vantry");
  req.set(bhttp::field::connection, "close");
  req.body() = std::string(body);
  // Derives Content-Length from the body, so it has to come after the body is set.
  req.prepare_payload();
  return req;
}

// A template, so that the plain and the TLS stream share one write-then-read sequence.
template <typename Stream>
asio::awaitable<void> exchange(Stream& stream, bhttp::request<bhttp::string_body>& req,
                               bhttp::response<bhttp::string_body>& res) {
  beast::flat_buffer buffer;
  co_await bhttp::async_write(stream, req, asio::use_awaitable);
  bhttp::response_parser<bhttp::string_body> parser;
  // An answer body over 1 MiB makes the read throw instead of filling memory; the limit is set on
  // the parser, hence no direct read into res.
  parser.body_limit(1 << 20);
  co_await bhttp::async_read(stream, buffer, parser, asio::use_awaitable);
  res = parser.release();
}

// The coroutine owns t and body by value, but res refers to the caller's object, which must live
// until the io_context has finished. With use_awaitable a failed step throws, which skips the rest
// and reaches the completion handler in PostForm.
asio::awaitable<void> run(Target t, std::string body, std::chrono::seconds timeout,
                          bhttp::response<bhttp::string_body>& res) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto endpoints = co_await resolver.async_resolve(t.host, t.port, asio::use_awaitable);
  auto req = makeRequest(t, body);
  if (!t.tls) {
    beast::tcp_stream stream(executor);
    // Set once and not renewed, so connecting, writing and reading share a single deadline.
    stream.expires_after(timeout);
    co_await stream.async_connect(endpoints, asio::use_awaitable);
    co_await exchange(stream, req, res);
    beast::error_code ec;
    // The answer is already complete here; passing ec keeps a failed shutdown from throwing it
    // away.
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    co_return;
  }
  asio::ssl::context ssl(asio::ssl::context::tls_client);
  ssl.set_default_verify_paths();
  // With verify_peer the handshake fails unless the certificate chains to one of the system's
  // default authorities loaded above.
  ssl.set_verify_mode(asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(executor, ssl);
  // The name for SNI and for checking the certificate.
  if (!SSL_set_tlsext_host_name(stream.native_handle(), t.host.c_str())) {
    throw beast::system_error(
        beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
  }
  // A valid chain alone would also admit a certificate issued for another host; this callback ties
  // it to t.host. It must be in place before the handshake.
  stream.set_verify_callback(asio::ssl::host_name_verification(t.host));
  // The timer belongs to the TCP layer beneath TLS, and so covers the handshake as well.
  beast::get_lowest_layer(stream).expires_after(timeout);
  co_await beast::get_lowest_layer(stream).async_connect(endpoints, asio::use_awaitable);
  co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
  co_await exchange(stream, req, res);
}

}  // namespace

void SetReCaptchaVerifyURL(std::string url) {
  MutexLock lock(&url_mu);
  verify_url = std::move(url);
}

// Returns a copy made under the lock, so a later SetReCaptchaVerifyURL cannot change the text a
// caller is using.
std::string ReCaptchaVerifyURL() {
  MutexLock lock(&url_mu);
  return verify_url;
}

// Any HTTP status counts as a successful exchange and is left to the caller to judge; a bad
// address or a transport failure gives the error.
Result<PostAnswer> PostForm(std::string_view url, std::string_view form_body,
                            std::chrono::seconds timeout) {
  Result<Target> t = parseTarget(url);
  if (!t.ok()) return t.status();
  asio::io_context io;
  bhttp::response<bhttp::string_body> res;
  std::exception_ptr failure;
  asio::co_spawn(io, run(*t, std::string(form_body), timeout, res),
                 [&](std::exception_ptr e) { failure = e; });
  // io.run() returns once the coroutine is done, and the completion handler has filled failure by
  // then. Checking it earlier would miss the error.
  try {
    io.run();
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return Status::Error(std::string("recaptcha: ") + e.what());
  }
  return PostAnswer{static_cast<int>(res.result_int()), std::move(res.body())};
}

Result<bool> reCaptcha(std::string_view secret, std::string_view response) {
  const std::string body =
      "response=" + http::FormEscape(response) + "&secret=" + http::FormEscape(secret);
  Result<PostAnswer> answer = PostForm(ReCaptchaVerifyURL(), body, kReCaptchaTimeout);
  if (!answer.ok()) return answer.status();
  if (answer->status != 200) return false;
  Result<boost::json::value> v = json::ParseFirstJSON(answer->body);
  if (!v.ok()) return v.status().Wrap("recaptcha");
  if (!v->is_object()) return Status::Error("recaptcha: answer is not a JSON object");
  const auto& o = v->as_object();
  // "challenge_ts" and "hostname" may be absent or null, but one of the wrong form turns the whole
  // answer into an error, even beside a true "success".
  if (auto ts = o.find("challenge_ts"); ts != o.end() && !ts->value().is_null()) {
    if (!ts->value().is_string() ||
        !Time::ParseRFC3339(std::string(ts->value().get_string())).ok()) {
      return Status::Error("recaptcha: \"challenge_ts\" is not a time");
    }
  }
  if (auto host = o.find("hostname");
      host != o.end() && !host->value().is_null() && !host->value().is_string()) {
    return Status::Error("recaptcha: \"hostname\" is not a text");
  }
  auto it = o.find("success");
  // A missing or null "success" is a plain refusal: {} gives false, while {"success": "true"}, a
  // text, gives an error.
  if (it == o.end() || it->value().is_null()) return false;
  if (!it->value().is_bool()) return Status::Error("recaptcha: \"success\" is not a boolean");
  return it->value().get_bool();
}

}  // namespace vantry::api
