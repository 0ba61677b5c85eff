#pragma once
// The Beast side of GatewaySocket, shared by its plain and its TLS variant: the socket over any
// WebSocket stream, and the opening's steps as coroutines. Only gateway/socket_*.cpp include it.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "base/as_values.hpp"
#include "discord/gateway/close_codes.hpp"
#include "discord/gateway/payloads.hpp"
#include "discord/gateway/socket.hpp"
#include "discord/identity.hpp"
#include "discord/log.hpp"
#include "http/connect.hpp"
#include "http/host_resolver.hpp"

namespace discord::gateway_socket_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

inline std::string step_error(std::string_view step, const beast::error_code& ec) {
  return std::string(step) + ": " + ec.message();
}

// What code decides on about a failed read or write: whether the peer hung up.
inline base::ErrorKind kind_of(const beast::error_code& ec) {
  if (ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
      ec == asio::ssl::error::stream_truncated || ec == websocket::error::closed) {
    return base::ErrorKind::kPeerClosed;
  }
  return ec == asio::error::operation_aborted ? base::ErrorKind::kClosed : base::ErrorKind::kOther;
}

template <class Stream>
class BeastSocket : public GatewaySocket {
 public:
  template <class... Args>
  explicit BeastSocket(const asio::any_io_executor& executor, Args&&... args)
      : ws_(executor, std::forward<Args>(args)...), read_deadline_(executor), write_deadline_(executor) {
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) peer_close_ = ws_.reason();
    });
  }

  ~BeastSocket() override { close_tcp(); }

  Stream& ws() { return ws_; }

  asio::awaitable<base::Result<Received>> read(std::optional<std::chrono::milliseconds> limit) override {
    buffer_.clear();
    if (buffer_.capacity() > kKeptReadBuffer) buffer_.shrink_to_fit();
    if (limit) arm(read_deadline_, *limit, read_turn_);
    auto [ec, bytes] = co_await ws_.async_read(buffer_, base::kAsValues);
    (void)bytes;
    const bool timed_out = disarm(read_deadline_, read_turn_);
    if (timed_out) co_return base::fail("timed out waiting for the gateway", base::ErrorKind::kTimedOut);
    // The peer's close frame ends the read, also when the TCP teardown after it failed (a peer
    // that hangs up at once after its close frame).
    if (ec && peer_close_.code != websocket::close_code::none) {
      const int code = peer_close_.code;
      co_return base::fail(
          close_text(code, std::string_view(peer_close_.reason.c_str())) + std::string(close_remedy(code)),
          base::ErrorKind::kPeerClosed, code);
    }
    if (ec == websocket::error::message_too_big) {
      std::string text = "message too big (over " + std::to_string(kMaxGatewayMessage) + " bytes)";
      DISCORD_LOG_ERROR("error reading websocket message, " + text);
      co_return base::fail(std::move(text), base::ErrorKind::kTooLarge);
    }
    if (ec) co_return base::fail(ec.message(), kind_of(ec));
    auto data = buffer_.cdata();
    co_return Received{ws_.got_binary(), std::string_view(static_cast<const char*>(data.data()), data.size())};
  }

  asio::awaitable<base::Result<>> write(std::string_view text) override {
    arm(write_deadline_, kGatewayStepTimeout, write_turn_);
    ws_.text(true);
    auto [ec, bytes] = co_await ws_.async_write(asio::buffer(text.data(), text.size()), base::kAsValues);
    (void)bytes;
    const bool timed_out = disarm(write_deadline_, write_turn_);
    if (timed_out) co_return base::fail("timed out writing to the gateway", base::ErrorKind::kTimedOut);
    if (ec) co_return base::fail(ec.message(), kind_of(ec));
    co_return base::Result<>{};
  }

  void send_close(int code) override {
    ws_.async_close(websocket::close_reason(static_cast<std::uint16_t>(code)), [](beast::error_code) {});
  }

  void shut() override { close_tcp(); }

 private:
  // One read's or one write's time limit: shuts the connection when `timer` runs out during
  // that operation. `turn` counts the operations, so an expiry that raced the operation's end
  // changes nothing for the next one.
  struct Turn {
    unsigned long number = 0;
    bool expired = false;
  };
  void arm(asio::steady_timer& timer, std::chrono::milliseconds limit, Turn& turn) {
    turn.expired = false;
    timer.expires_after(limit);
    timer.async_wait([this, &turn, number = turn.number](beast::error_code ec) {
      if (ec || number != turn.number) return;
      turn.expired = true;
      close_tcp();
    });
  }
  // Ends the operation's time limit; true when it ran out first.
  static bool disarm(asio::steady_timer& timer, Turn& turn) {
    timer.cancel();
    ++turn.number;
    return std::exchange(turn.expired, false);
  }

  void close_tcp() {
    beast::error_code ignored;
    auto& tcp_layer = beast::get_lowest_layer(ws_);
    tcp_layer.socket().shutdown(tcp::socket::shutdown_both, ignored);
    tcp_layer.close();
  }

  Stream ws_;
  beast::flat_buffer buffer_;
  asio::steady_timer read_deadline_;
  asio::steady_timer write_deadline_;
  Turn read_turn_;
  Turn write_turn_;
  websocket::close_reason peer_close_;  // the peer's close frame, once it came
};

template <class Socket>
asio::awaitable<base::Result<>> upgrade(Socket& socket, const http::RequestTarget& endpoint) {
  auto& ws = socket.ws();
  // From the upgrade on, the WebSocket stream keeps the time: the TCP stream's expiry, which
  // bounded the connect and the TLS handshake, must be off once a websocket stream runs over it
  // (Beast's rule: two clocks over the same operations, and the TCP one would cut a healthy
  // quiet connection in the middle of a read). The client's suggested settings bound the
  // upgrade and the closing handshake to 30 s each and set no idle time-out and no keep-alive
  // pings: on an open connection the gateway's own heartbeat and its acknowledgements tell a
  // dead link.
  beast::get_lowest_layer(ws).expires_never();
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
  ws.read_message_max(kMaxGatewayMessage);
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.set(beast::http::field::user_agent, std::string(kClientBrowser));
    request.set(beast::http::field::accept_encoding, "zlib");
  }));
  auto [ec] = co_await ws.async_handshake(endpoint.origin.host_header(), endpoint.target, base::kAsValues);
  if (ec) co_return base::fail(step_error("websocket handshake", ec));
  co_return base::Result<>{};
}

// Opens `socket`: the way to the gateway's server as every connection of the loop goes
// (http/connect.hpp), each step given `timeout`, then the upgrade.
template <class Socket>
asio::awaitable<base::Result<std::unique_ptr<GatewaySocket>>> open_socket(std::unique_ptr<Socket> socket,
                                                                          const http::RequestTarget& endpoint,
                                                                          http::HostResolver& resolver,
                                                                          std::chrono::milliseconds timeout) {
  asio::steady_timer lookup_wait(co_await asio::this_coro::executor);
  http::Connected connected = co_await http::connect(socket->ws().next_layer(), endpoint.origin, resolver, lookup_wait,
                                                     http::ConnectTime{.step = timeout});
  if (!connected) co_return std::unexpected(std::move(connected.error().error));
  base::Result<> upgraded = co_await upgrade(*socket, endpoint);
  if (!upgraded) co_return std::unexpected(std::move(upgraded.error()));
  co_return std::unique_ptr<GatewaySocket>(std::move(socket));
}

}  // namespace discord::gateway_socket_detail
