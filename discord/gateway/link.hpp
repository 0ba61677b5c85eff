#pragma once
// GatewayLink: one opened WebSocket connection with what belongs to it alone: its write lock,
// its frame decoder, its heartbeat period and the stop signal for its two threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"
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
  GatewayLink(std::unique_ptr<GatewaySocket> socket, std::string address);

  const std::string& address() const { return address_; }
  // When the connection was made (steady clock).
  std::chrono::steady_clock::time_point opened_at() const { return opened_at_; }

  // Only the opening thread, then the reader thread, read. The opening's reads give up after
  // kGatewayStepTimeout; the reader's wait as long as the connection lives.
  FrameRead read_opening_frame();
  FrameRead read_frame();

  // Writes one text frame under the write lock; fails once the link is stopped.
  base::Result<> send(std::string_view text);
  // The program's closing: under the write lock, a close frame, the pause, then the TCP close.
  void close_gracefully(int code, std::chrono::milliseconds pause);

  // Tells the link's threads to end and closes the TCP connection at once (for a reconnection,
  // which must not send a close frame: that would end the gateway session it wants to resume).
  void drop();
  void stop();
  bool stopping();
  // Waits up to `period`; true when the link was told to stop in the meantime.
  bool wait_for_stop(std::chrono::milliseconds period);
  // The close code that ended the last failed read, or 0 (see GatewaySocket::close_code).
  int close_code() const { return socket_->close_code(); }

  std::chrono::milliseconds heartbeat_period{0};  // written by the opening before the threads start
  // Set once its READY or RESUMED arrived: from then on a loss is an ordinary one, resumed at once.
  std::atomic<bool> ready{false};

 private:
  FrameRead decode(base::Result<GatewaySocket::Received> received);

  std::unique_ptr<GatewaySocket> socket_;
  const std::string address_;
  const std::chrono::steady_clock::time_point opened_at_ = std::chrono::steady_clock::now();
  FrameDecoder decoder_;
  // The one lock over every write: identify, resume, heartbeats, status and close frame.
  std::mutex write_mutex_;
  // Guards `stopped_`; the heartbeat thread waits on `stop_cv_` between beats.
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stopped_ = false;
};

}  // namespace discord
