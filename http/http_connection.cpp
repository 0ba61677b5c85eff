#include "http/http_connection.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http.hpp>

#include "http/host_resolver.hpp"
#include "http/http_reason.hpp"
#include "http/tls_client_context.hpp"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// Discord's answer headers are a kilobyte or two; anything near this is not an API answer.
constexpr std::uint32_t kMaxResponseHeader = 64 * 1024;
// What one read asks the socket for: Beast reads at least 512 bytes, at most what the buffer
// holds free, and a usual answer (headers and a message record) is two or three times 512. At
// this size it comes in one system call.
constexpr std::size_t kReadBuffer = 4 * 1024;

long long milliseconds_since(SteadyTime start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

bool is_timeout(const error_code& ec) { return ec == beast::error::timeout; }

// The peer ended the connection: a FIN, a reset, or (TLS) a close without close_notify.
bool is_peer_close(const error_code& ec) {
  return ec == asio::error::eof || ec == beast_http::error::end_of_stream || ec == asio::error::connection_reset ||
         ec == asio::ssl::error::stream_truncated || ec == asio::error::broken_pipe;
}

// One request's answer, read into `response` off `stream`.
template <class Stream>
asio::awaitable<Exchange> exchange_on(Stream& stream, beast::flat_buffer& buffer, const Origin& origin,
                                      const HttpRequest& request, std::string_view target, Deadline deadline) {
  Exchange out;
  {
    beast_http::request<beast_http::string_body> wire;
    wire.version(11);
    wire.method_string(request.method);
    wire.target(target);
    wire.set(beast_http::field::host, origin.host_header());
    for (const auto& [name, value] : request.headers) wire.insert(name, value);
    wire.body() = request.body;
    wire.prepare_payload();
    auto [ec, written] = co_await beast_http::async_write(stream, wire, kAwait);
    if (ec) {
      out.failed_at = is_timeout(ec) ? FailedAt::kTimeout : written == 0 ? FailedAt::kUnsent : FailedAt::kWrite;
      out.result = base::fail(is_timeout(ec) ? deadline.timed_out_text(0) : "Send failure: " + ec.message());
      co_return out;
    }
  }
  beast_http::response_parser<beast_http::string_body> parser;
  parser.body_limit(kMaxResponseBody);
  parser.header_limit(kMaxResponseHeader);
  auto [ec, read] = co_await beast_http::async_read(stream, buffer, parser, kAwait);
  if (ec) {
    const bool nothing = read == 0 && buffer.size() == 0 && !parser.got_some();
    if (is_timeout(ec)) {
      out.failed_at = FailedAt::kTimeout;
      out.result = base::fail(deadline.timed_out_text(read + buffer.size()));
    } else if (ec == beast_http::error::body_limit) {
      out.failed_at = FailedAt::kAnswer;
      out.result = base::fail(response_too_large_text());
    } else if (nothing && is_peer_close(ec)) {
      out.failed_at = FailedAt::kPeerClosedUnanswered;
      out.result = base::fail(ec == asio::error::connection_reset ? "Recv failure: " + ec.message()
                                                                  : std::string("Empty reply from server"));
    } else if (nothing) {
      out.failed_at = FailedAt::kReadBeforeAnswer;
      out.result = base::fail("Recv failure: " + ec.message());
    } else {
      out.failed_at = FailedAt::kAnswer;
      out.result = base::fail(is_peer_close(ec) || ec == beast_http::error::partial_message
                                  ? "Recv failure: " + ec.message()
                                  : "Invalid HTTP answer: " + ec.message());
    }
    co_return out;
  }
  auto& message = parser.get();
  HttpResponse response;
  response.status = static_cast<int>(message.result_int());
  std::string_view reason = message.reason();
  if (reason.empty()) reason = http_reason_phrase(response.status);
  response.status_line = std::to_string(response.status);
  if (!reason.empty()) response.status_line.append(" ").append(reason);
  response.headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
  for (const auto& field : message) response.headers.emplace_back(field.name_string(), field.value());
  // Bytes past the answer would be read as the next one's: such a server gets no second request.
  out.reusable = parser.keep_alive() && buffer.size() == 0;
  response.body = std::move(message.body());
  out.result = std::move(response);
  co_return out;
}

}  // namespace

std::string Deadline::timed_out_text(std::size_t bytes_received) const {
  return "Operation timed out after " + std::to_string(milliseconds_since(start)) + " milliseconds with " +
         std::to_string(bytes_received) + " bytes received";
}

HttpConnection::HttpConnection(asio::any_io_executor executor, const Origin& origin, HostResolver& resolver,
                               TlsClientContext* tls, TlsSessionSlot* slot)
    : executor_(std::move(executor)),
      origin_(origin),
      resolver_(resolver),
      tls_context_(tls),
      slot_(slot),
      lookup_wait_(executor_) {
  buffer_.reserve(kReadBuffer);
  if (origin_.tls) {
    tls_.emplace(executor_, tls_context_->context());
  } else {
    plain_.emplace(executor_);
  }
}

HttpConnection::~HttpConnection() = default;

beast::tcp_stream& HttpConnection::tcp() { return tls_ ? beast::get_lowest_layer(*tls_) : *plain_; }

asio::awaitable<base::Result<>> HttpConnection::open(Deadline deadline) {
  using Status = HostResolver::Resolved::Status;
  HostResolver::Resolved resolved = co_await resolver_.resolve(origin_.host, origin_.port, deadline.at, lookup_wait_);
  if (closed_ || resolved.status == Status::kCancelled) co_return base::fail("transport closed");
  if (resolved.status == Status::kTimedOut) co_return base::fail(deadline.timed_out_text(0));
  if (resolved.status == Status::kFailed) co_return base::fail("Could not resolve host: " + origin_.host);
  const SteadyTime connect_start = std::chrono::steady_clock::now();
  tcp().expires_at(deadline.at);
  auto [connect_ec, endpoint] = co_await tcp().async_connect(resolved.endpoints, kAwait);
  if (connect_ec) {
    if (closed_) co_return base::fail("transport closed");
    // The addresses may be stale (the host moved): the next opening asks again.
    resolver_.forget(origin_.host, origin_.port);
    if (is_timeout(connect_ec)) co_return base::fail(deadline.timed_out_text(0));
    co_return base::fail("Failed to connect to " + origin_.host + " port " + origin_.port + " after " +
                         std::to_string(milliseconds_since(connect_start)) + " ms: " + connect_ec.message());
  }
  error_code ec;
  tcp().socket().set_option(tcp::no_delay(true), ec);

  if (tls_) {
    if (auto expected = expect_server(*tls_, origin_.host); !expected) co_return std::unexpected(expected.error());
    slot_->attach(tls_->native_handle());
    auto [handshake_ec] = co_await tls_->async_handshake(asio::ssl::stream_base::client, kAwait);
    if (handshake_ec) {
      if (closed_) co_return base::fail("transport closed");
      if (is_timeout(handshake_ec)) co_return base::fail(deadline.timed_out_text(0));
      co_return base::fail("tls handshake: " + handshake_ec.message());
    }
  }
  opened_ = true;
  co_return base::Result<>{};
}

asio::awaitable<Exchange> HttpConnection::exchange(const HttpRequest& request, std::string_view target,
                                                   Deadline deadline) {
  tcp().expires_at(deadline.at);
  Exchange out;
  if (tls_) {
    out = co_await exchange_on(*tls_, buffer_, origin_, request, target, deadline);
  } else {
    out = co_await exchange_on(*plain_, buffer_, origin_, request, target, deadline);
  }
  if (!out.reusable) close();
  co_return out;
}

bool HttpConnection::fit_after_idle() {
  if (!opened_ || closed_) return false;
  char byte = 0;
  // Never waits: MSG_DONTWAIT, on a socket that Asio made non-blocking anyway.
  const ssize_t got = ::recv(tcp().socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  return false;  // the server's FIN (0), an error, or bytes nobody asked for (an alert, a stray answer)
}

void HttpConnection::close() {
  closed_ = true;
  lookup_wait_.cancel();
  error_code ignored;
  tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
  tcp().close();
}

}  // namespace http
