#pragma once
// GatewaySocket: one WebSocket connection to the gateway, wss (TLS) or ws (plain TCP), on the
// session's loop.
//
// Executor: every operation runs on the executor the socket was opened on (the session's loop),
// so the stream is touched by one thread only and needs no lock. At most one read and one write
// are in flight: the link has one reader, and its writers take turns.
//
// The step time-outs (kGatewayStepTimeout, a read's `limit`) are Asio timers on the steady clock,
// not the session's Clock: they guard real I/O, which a test's held clock cannot hurry, and they
// fire only when the network or the peer stalls.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "discord/frame/decoder.hpp"
#include "http/http_client_shared.hpp"
#include "http/request_target.hpp"

namespace discord {

inline constexpr std::chrono::seconds kGatewayStepTimeout{30};
// The longest message read, as long as a frame's text may be: a longer one is refused from its
// header on (logged as "error reading websocket message, ..."), and the connection fails.
inline constexpr std::size_t kMaxGatewayMessage = FrameLimits{}.text;
// What the read buffer keeps between messages; a larger message's buffer is given back.
inline constexpr std::size_t kKeptReadBuffer = 1024 * 1024;

class GatewaySocket {
 public:
  struct Received {
    bool binary = false;
    std::string_view data;  // valid until the next read()
  };

  // Resolves (through the loop's shared look-ups), connects, shakes hands (TLS with the shared
  // context: SNI and certificate and host-name checks for wss) and upgrades with
  // "accept-encoding: zlib", on the calling coroutine's executor, which must be the loop of
  // `shared`. Each step gives up after `step_timeout`. `shared` outlives the call; the socket
  // keeps the TLS context alive itself. Errors name the step: "resolve <host>: <reason>",
  // "connect <host>:<port>: <reason>", "tls handshake: <reason>", "websocket handshake: <reason>".
  static boost::asio::awaitable<base::Result<std::unique_ptr<GatewaySocket>>> connect(
      http::RequestTarget endpoint, const http::HttpClientShared& shared,
      std::chrono::milliseconds step_timeout = kGatewayStepTimeout);

  virtual ~GatewaySocket() = default;

  // One reader at a time. Waits until a message arrives, the connection fails, shut() is called
  // or, with a `limit`, that much time has passed (then the connection is shut). On a quiet
  // healthy connection and without a limit that may be forever (the heartbeat notices).
  // A close frame from the peer ends it with kPeerClosed and the frame's code (the text reads
  // close_text()); a time-out with kTimedOut.
  virtual boost::asio::awaitable<base::Result<Received>> read(std::optional<std::chrono::milliseconds> limit) = 0;
  // One writer at a time. Gives up, shutting the connection, after kGatewayStepTimeout.
  virtual boost::asio::awaitable<base::Result<>> write(std::string_view text) = 0;
  // Starts the closing handshake with `code` and no reason, without waiting for the answer.
  // Counts as the last write.
  virtual void send_close(int code) = 0;
  // Closes the TCP connection; a pending read or write fails at once. Safe to repeat.
  virtual void shut() = 0;
};

}  // namespace discord
