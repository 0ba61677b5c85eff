#pragma once
// GatewayLink: one opened WebSocket connection with what belongs to it alone: its frame decoder,
// its writers' turns, its heartbeat period and the stop signal for its reader and heartbeat.
// The heartbeat's wait and the closing's pause are on the session's clock.
// Executor: the session's loop, like its socket; only coroutines on that loop use it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/async_lock.hpp"
#include "base/error.hpp"
#include "discord/clock.hpp"
#include "discord/frame/decoder.hpp"
#include "discord/gateway/socket.hpp"

namespace discord {

// One read from the gateway, in the three ways its readers act on it.
struct FrameRead {
  enum class Kind {
    kFrame,        // `frame` holds it; it lives until the next read
    kUndecodable,  // a message arrived but did not decode (`undecodable` says why): read on
    kLost,         // the read failed (`lost` says why): the connection is over
  };
  Kind kind = Kind::kLost;
  Frame frame;
  FrameError undecodable{};
  base::Error lost;
};

class GatewayLink {
 public:
  // `clock` outlives the link. Its frames come compressed as `compression` says; a stream's
  // starts afresh with each link.
  GatewayLink(Clock& clock, std::unique_ptr<GatewaySocket> socket, std::string address,
              GatewayCompression compression = GatewayCompression::kPayload);

  const std::string& address() const { return address_; }

  // Only the opening, then the reader, read. The opening's reads give up after
  // kGatewayStepTimeout; the reader's wait as long as the connection lives. A message spread
  // over several frames is one read. A stream that fails to decompress is logged as undecodable
  // once, and the connection is shut, so the next read finds it lost.
  boost::asio::awaitable<FrameRead> read_opening_frame();
  boost::asio::awaitable<FrameRead> read_frame();

  // Writes one text frame once the writers before it are done; fails once the link is stopped.
  boost::asio::awaitable<base::Result<>> send(std::string text);
  // The program's closing: in the writers' turn, a close frame, the pause (on the clock), then
  // the TCP close.
  boost::asio::awaitable<void> close_gracefully(int code, std::chrono::milliseconds pause);

  // Tells the link's coroutines to end and closes the TCP connection at once (for a reconnection,
  // which must not send a close frame: that would end the gateway session it wants to resume).
  void drop();
  void stop();
  bool stopping() const { return stopped_; }
  // Waits up to `period` on the clock; true when the link was told to stop in the meantime.
  boost::asio::awaitable<bool> wait_for_stop(std::chrono::milliseconds period);
  // The code of the close frame that ended the last failed read, or 0 when none did.
  int close_code() const { return close_code_; }

  std::chrono::milliseconds heartbeat_period{0};  // written by the opening before the heartbeat starts
  // Set once its READY or RESUMED arrived: from then on a loss is an ordinary one, resumed at once.
  bool ready = false;

 private:
  // Empty while a stream's message goes on in the next frame.
  std::optional<FrameRead> decode(base::Result<GatewaySocket::Received> received);

  std::unique_ptr<GatewaySocket> socket_;
  const std::string address_;
  FrameDecoder decoder_;
  // The writers' turns: the holder writes (identify, resume, heartbeats, status, close frame);
  // the others wait for it in order.
  base::AsyncLock writers_;
  ClockTimer stop_timer_;  // the heartbeat's wait between beats; stop() ends it
  bool stopped_ = false;
  int close_code_ = 0;
};

// The code of the close frame that `error` (a failed read) came from, or 0.
inline int close_code_of(const base::Error& error) { return error.is(base::ErrorKind::kPeerClosed) ? error.code : 0; }

}  // namespace discord
