#pragma once
// Gateway: the session's real-time connection. Opening (hello, identify or resume, the first
// event), the reader and heartbeat threads of each connection, reconnection with back-off, the
// status update and the closing.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "discord/cache/state.hpp"
#include "discord/frame/decoder.hpp"
#include "discord/rest/rest.hpp"
#include "discord/shard.hpp"
#include "discord/types.hpp"

namespace discord {

class GatewayLink;

// The connection as the session sees it: one explicit state instead of scattered flags.
// kClosed: the program closed it; nothing reconnects until the next open().
struct GatewayConnection {
  enum class Phase { kDisconnected, kIdentifying, kResuming, kActive, kClosed };
  Phase phase = Phase::kDisconnected;
  std::shared_ptr<GatewayLink> link;  // null exactly when kDisconnected or kClosed
};

class Gateway {
 public:
  using Dispatch = std::function<void(MessageCreate)>;
  // Called once Discord closed the connection with a code no reconnection can mend (a bad token,
  // say), after the line that says so. The gateway stays closed when it returns.
  using GiveUp = std::function<void()>;

  // `token` and `shard` are read at each identify; they and the others must outlive the gateway.
  Gateway(Rest& rest, State& state, const std::string& token, const Shard& shard, Dispatch dispatch,
          GiveUp give_up);
  // Closes, then waits for the connection's threads to end (they end promptly once closed).
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  base::Result<> open();
  base::Result<> close();
  base::Result<> update_status(int idle, std::string_view game);

  // The state of the connection, for tests and diagnostics.
  GatewayConnection::Phase phase();

 private:
  enum class After { kGoOn, kReconnect };

  base::Result<> open_locked();
  // Hello, identify or resume, and the first event; tells whether that event asked for a
  // reconnection.
  base::Result<After> handshake(GatewayLink& link);
  After handle_frame(GatewayLink& link, const Frame& frame);
  static void report_bad_frame(const FrameError& error);
  void read_loop(const std::shared_ptr<GatewayLink>& link);
  void heartbeat_loop(const std::shared_ptr<GatewayLink>& link);
  // Retires `link` if it is still the session's and reconnects; else does nothing.
  void reconnect_after(const std::shared_ptr<GatewayLink>& link);
  // Reconnects, first waiting reconnect_delay() of the attempts already failed, if any.
  void reconnect();
  // `link`, if still the session's, was closed by Discord for good: says so, closes, gives up.
  void give_up_after(const std::shared_ptr<GatewayLink>& link, const base::Error& lost);
  // Under session_mutex_: closes and gives up when `close_code` is final; true when it gave up.
  bool give_up_if_final(int close_code);
  // Lets go of session_mutex_ (held by `lock`) while it waits; true when the gateway was closed
  // before `wait` ended.
  bool wait_unless_closed(std::unique_lock<std::mutex>& lock, std::chrono::seconds wait);
  void start_thread(const char* name, std::function<void()> body);
  void record_ack();

  Rest& rest_;
  State& state_;
  const std::string& token_;
  const Shard& shard_;
  const Dispatch dispatch_;
  const GiveUp give_up_;

  // Held across each opening (also a reconnection's), each closing and each status update, so
  // they run one at a time. Taken before any link's write lock, never after it.
  std::mutex session_mutex_;
  GatewayConnection connection_;  // guarded by session_mutex_
  std::string gateway_url_;       // guarded by session_mutex_; empty: ask Discord
  // Guarded by session_mutex_: openings failed and connections lost before their READY or
  // RESUMED, in a row; a connection that got that far sets it back to 0 when it is lost.
  int failed_attempts_ = 0;
  int opening_close_code_ = 0;  // guarded by session_mutex_: what closed the last failed opening
  // With session_mutex_: reconnection back-off waits on it, so a closing (kClosed) ends the wait.
  std::condition_variable closed_cv_;

  // Guards session_id_, written by whichever thread applies a READY.
  std::mutex ids_mutex_;
  std::string session_id_;
  std::atomic<std::int64_t> seq_{0};
  std::atomic<std::int64_t> last_ack_ns_;  // steady clock; the session's creation until a hello

  // Counts the detached reader, heartbeat and reconnecting threads, so the destructor can wait.
  std::mutex threads_mutex_;
  std::condition_variable threads_cv_;
  int live_threads_ = 0;
};

}  // namespace discord
