#pragma once
// The Beast side of GatewaySocket, shared by its plain and its TLS variant: the socket over any
// WebSocket stream, and the opening's steps as templates. Only gateway_socket_*.cpp include it.

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "discord/gateway/close_codes.hpp"
#include "discord/gateway/payloads.hpp"
#include "discord/gateway/socket.hpp"
#include "discord/log.hpp"

namespace discord::gateway_socket_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

inline std::string step_error(std::string_view step, const beast::error_code& ec) {
  return std::string(step) + ": " + ec.message();
}

// Runs one asynchronous step to its end on the calling thread (the opening's own thread). It
// stops at the step's own completion: a failed step may leave its time-out timer pending.
template <class Start>
beast::error_code run_step(asio::io_context& io, Start&& start) {
  beast::error_code result = asio::error::operation_aborted;
  bool done = false;
  start([&result, &done](beast::error_code ec, auto&&...) {
    result = ec;
    done = true;
  });
  io.restart();
  while (!done && io.run_one() != 0) {
  }
  return result;
}

// One caller's wait for one posted operation.
struct Waiter {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool binary = false;
  beast::error_code ec;
  websocket::close_reason closed_with;  // the peer's close frame, when it ended the read

  void finish(beast::error_code result, bool got_binary = false) {
    std::lock_guard lock(mutex);
    ec = result;
    binary = got_binary;
    done = true;
    done_cv.notify_one();
  }
  void wait() {
    std::unique_lock lock(mutex);
    done_cv.wait(lock, [this] { return done; });
  }
  bool wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return done_cv.wait_for(lock, limit, [this] { return done; });
  }
};

template <class Stream>
class BeastSocket : public GatewaySocket {
 public:
  template <class... Args>
  explicit BeastSocket(Args&&... args) : ws_(io_, std::forward<Args>(args)...) {}

  ~BeastSocket() override {
    if (io_thread_.joinable()) {
      asio::post(io_, [this] {
        close_tcp();
        io_.stop();
      });
      io_thread_.join();
    }
    // What the closed socket aborted is ready to finish; let it, here, before the stream goes.
    work_.reset();
    io_.restart();
    io_.poll();
  }

  Stream& ws() { return ws_; }
  asio::io_context& io() { return io_; }

  // Hands the stream to its own I/O thread once the opening's steps are done.
  void start_io_thread() {
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) peer_close_ = ws_.reason();
    });
    work_.emplace(io_.get_executor());
    io_.restart();
    io_thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "gateway-io");
      io_.run();
    });
  }

  base::Result<Received> read() override { return read_until(std::nullopt); }
  base::Result<Received> read_within(std::chrono::milliseconds limit) override { return read_until(limit); }

  base::Result<> write(std::string_view text) override {
    Waiter waiter;
    asio::post(io_, [this, &waiter, text] {
      ws_.text(true);
      ws_.async_write(asio::buffer(text.data(), text.size()),
                      [&waiter](beast::error_code ec, std::size_t) { waiter.finish(ec); });
    });
    if (!waiter.wait_for(kGatewayStepTimeout)) {
      shut();
      waiter.wait();
    }
    if (waiter.ec) return base::fail(waiter.ec.message());
    return {};
  }

  void send_close(int code) override {
    asio::post(io_, [this, code] {
      ws_.async_close(websocket::close_reason(static_cast<std::uint16_t>(code)), [](beast::error_code) {});
    });
  }

  void shut() override {
    asio::post(io_, [this] { close_tcp(); });
  }

  int close_code() const override { return close_code_; }

 private:
  base::Result<Received> read_until(std::optional<std::chrono::milliseconds> limit) {
    Waiter waiter;
    buffer_.clear();
    if (buffer_.capacity() > kKeptReadBuffer) buffer_.shrink_to_fit();
    asio::post(io_, [this, &waiter] {
      ws_.async_read(buffer_, [this, &waiter](beast::error_code ec, std::size_t) {
        // The peer's close frame ends the read, also when the TCP teardown after it failed
        // (a peer that hangs up at once after its close frame).
        if (ec) waiter.closed_with = peer_close_;
        waiter.finish(ec, ws_.got_binary());
      });
    });
    bool timed_out = false;
    if (!limit) {
      waiter.wait();
    } else if (!waiter.wait_for(*limit)) {
      timed_out = true;
      shut();
      waiter.wait();
    }
    close_code_ = 0;
    if (timed_out) return base::fail("timed out waiting for the gateway");
    if (waiter.closed_with.code != websocket::close_code::none) {
      close_code_ = waiter.closed_with.code;
      return base::fail(close_text(close_code_, std::string_view(waiter.closed_with.reason.c_str())));
    }
    if (waiter.ec == websocket::error::message_too_big) {
      std::string text = "message too big (over " + std::to_string(kMaxGatewayMessage) + " bytes)";
      DISCORD_LOG_ERROR("error reading websocket message, " + text);
      return base::fail(std::move(text));
    }
    if (waiter.ec) return base::fail(waiter.ec.message());
    auto bytes = buffer_.cdata();
    return Received{waiter.binary, std::string_view(static_cast<const char*>(bytes.data()), bytes.size())};
  }

  void close_tcp() {
    beast::error_code ignored;
    auto& tcp_layer = beast::get_lowest_layer(ws_);
    tcp_layer.socket().shutdown(tcp::socket::shutdown_both, ignored);
    tcp_layer.close();
  }

  // Declared first: the stream and the pending operations belong to it.
  asio::io_context io_;
  Stream ws_;
  beast::flat_buffer buffer_;
  int close_code_ = 0;  // the reading thread's: what ended its last read
  websocket::close_reason peer_close_;  // the I/O thread's: the peer's close frame, once it came
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread io_thread_;  // runs io_ from start_io_thread() until the destructor
};

template <class Socket>
base::Result<> connect_tcp(Socket& socket, const GatewayEndpoint& endpoint, std::chrono::milliseconds timeout) {
  asio::io_context& io = socket.io();
  tcp::resolver resolver(io);
  asio::steady_timer deadline(io);
  tcp::resolver::results_type found;
  beast::error_code ec = run_step(io, [&](auto done) {
    deadline.expires_after(timeout);
    deadline.async_wait([&resolver](beast::error_code waited) {
      if (!waited) resolver.cancel();
    });
    resolver.async_resolve(endpoint.host, endpoint.port,
                           [&, done](beast::error_code result, tcp::resolver::results_type results) mutable {
                             deadline.cancel();
                             found = std::move(results);
                             done(result);
                           });
  });
  if (ec) return base::fail(step_error("resolve " + endpoint.host, ec));

  auto& tcp_layer = beast::get_lowest_layer(socket.ws());
  tcp_layer.expires_after(timeout);
  ec = run_step(io, [&](auto done) { tcp_layer.async_connect(found, done); });
  if (ec) return base::fail(step_error("connect " + endpoint.host + ":" + endpoint.port, ec));
  tcp_layer.socket().set_option(tcp::no_delay(true), ec);
  return {};
}

template <class Socket>
base::Result<> upgrade(Socket& socket, const GatewayEndpoint& endpoint) {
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
  bool default_port = endpoint.port == (endpoint.tls ? "443" : "80");
  std::string host = endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]" : endpoint.host;
  if (!default_port) host += ":" + endpoint.port;
  beast::error_code ec = run_step(socket.io(), [&](auto done) { ws.async_handshake(host, endpoint.target, done); });
  if (ec) return base::fail(step_error("websocket handshake", ec));
  return {};
}

}  // namespace discord::gateway_socket_detail
