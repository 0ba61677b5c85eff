#include "http/connect.hpp"

#include <string>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/as_values.hpp"
#include "http/http_reason.hpp"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Kind = base::ErrorKind;

namespace {

// A proxy's answer to CONNECT is a header alone; curl bounds it so.
constexpr std::uint32_t kMaxTunnelHeader = 100 * 1024;

std::unexpected<ConnectFailure> failed(ConnectStep step, std::string text, Kind kind, int code = 0) {
  return std::unexpected(ConnectFailure{step, base::Error{std::move(text), kind, code}});
}

// Starts a step's time: its own, or what is left of the whole.
void arm(beast::tcp_stream& stream, const ConnectTime& time) {
  if (time.step.count() > 0) {
    stream.expires_after(time.step);
  } else if (time.deadline != std::chrono::steady_clock::time_point::max()) {
    stream.expires_at(time.deadline);
  } else {
    stream.expires_never();
  }
}

std::chrono::steady_clock::time_point lookup_deadline(const ConnectTime& time) {
  return time.step.count() > 0 ? std::chrono::steady_clock::now() + time.step : time.deadline;
}

bool is_peer_close(const error_code& ec) {
  return ec == asio::error::eof || ec == beast_http::error::end_of_stream || ec == asio::ssl::error::stream_truncated;
}

bool is_verify_failure(const error_code& ec) {
  return ec.category() == asio::error::get_ssl_category() &&
         ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED;
}

Kind kind_of(const error_code& ec) {
  if (ec == beast::error::timeout) return Kind::kTimedOut;
  if (ec == asio::error::operation_aborted) return Kind::kCancelled;
  return Kind::kOther;
}

asio::awaitable<Connected> connect_tcp(beast::tcp_stream& stream, const Origin& to, HostResolver& resolver,
                                       asio::steady_timer& lookup_wait, const ConnectTime& time) {
  HostResolver::Resolved resolved = co_await resolver.resolve(to.host, to.port, lookup_deadline(time), lookup_wait);
  if (!resolved) {
    co_return failed(ConnectStep::kLookUp, "resolve " + to.host + ": " + resolved.error().text, resolved.error().kind);
  }
  arm(stream, time);
  auto [ec, endpoint] = co_await stream.async_connect(*resolved, base::kAsValues);
  (void)endpoint;
  if (ec) {
    // The addresses may be stale (the host moved): the next opening asks again.
    resolver.forget(to.host, to.port);
    const Kind kind = kind_of(ec) == Kind::kOther ? Kind::kRefused : kind_of(ec);
    co_return failed(ConnectStep::kConnect, "connect " + to.host + ":" + to.port + ": " + ec.message(), kind);
  }
  error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  co_return Connected{};
}

// Asks the proxy on `stream` for a tunnel to `to`.
asio::awaitable<Connected> open_tunnel(beast::tcp_stream& stream, const Origin& to, std::string_view user_agent) {
  const std::string authority =
      (to.host.find(':') != std::string::npos ? "[" + to.host + "]" : to.host) + ":" + to.port;
  const std::string step = "proxy CONNECT " + authority + ": ";
  beast_http::request<beast_http::empty_body> request(beast_http::verb::connect, authority, 11);
  request.set(beast_http::field::host, authority);
  if (!user_agent.empty()) request.set(beast_http::field::user_agent, user_agent);
  auto [written_ec, written] = co_await beast_http::async_write(stream, request, base::kAsValues);
  (void)written;
  if (written_ec) {
    const Kind kind = kind_of(written_ec);
    co_return failed(ConnectStep::kTunnel, step + "send: " + written_ec.message(), kind);
  }
  beast::flat_buffer buffer;
  beast_http::response_parser<beast_http::empty_body> parser;
  parser.header_limit(kMaxTunnelHeader);
  parser.skip(true);  // an answer to CONNECT has no body: the tunnel follows its header
  auto [ec, read] = co_await beast_http::async_read_header(stream, buffer, parser, base::kAsValues);
  if (ec) {
    Kind kind = kind_of(ec);
    if (kind == Kind::kOther) kind = is_peer_close(ec) && read == 0 ? Kind::kPeerClosed : Kind::kBadAnswer;
    co_return failed(ConnectStep::kTunnel, step + ec.message(), kind);
  }
  const int status = static_cast<int>(parser.get().result_int());
  if (status / 100 != 2) {
    co_return failed(ConnectStep::kTunnel, step + "HTTP " + status_line(status, parser.get().reason()), Kind::kRefused,
                     status);
  }
  co_return Connected{};
}

}  // namespace

asio::awaitable<Connected> connect(beast::tcp_stream& stream, const Origin& to, HostResolver& resolver,
                                   asio::steady_timer& lookup_wait, ConnectTime time) {
  co_return co_await connect_tcp(stream, to, resolver, lookup_wait, time);
}

asio::awaitable<Connected> connect(TlsStream& stream, const Origin& to, HostResolver& resolver,
                                   asio::steady_timer& lookup_wait, ConnectTime time, ConnectVia via,
                                   TlsSessionSlot* slot) {
  beast::tcp_stream& tcp_layer = beast::get_lowest_layer(stream);
  const Origin& peer = via.proxy ? *via.proxy : to;
  Connected reached = co_await connect_tcp(tcp_layer, peer, resolver, lookup_wait, time);
  if (!reached) co_return reached;
  if (via.proxy) {
    Connected tunnel = co_await open_tunnel(tcp_layer, to, via.user_agent);
    if (!tunnel) co_return tunnel;
  }
  if (auto expected = expect_server(stream, to.host); !expected) {
    co_return std::unexpected(ConnectFailure{ConnectStep::kTls, std::move(expected.error())});
  }
  if (slot != nullptr) slot->attach(stream.native_handle());
  if (time.step.count() > 0) arm(tcp_layer, time);
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::client, base::kAsValues);
  if (ec) {
    Kind kind = kind_of(ec);
    if (kind == Kind::kOther) kind = is_verify_failure(ec) ? Kind::kUntrusted : Kind::kBadAnswer;
    co_return failed(ConnectStep::kTls, "tls handshake: " + ec.message(), kind);
  }
  co_return Connected{};
}

}  // namespace http
