#pragma once
// Gateway: the session's real-time connection. Opening (hello, identify or resume, the first
// event), each connection's reader and heartbeat, reconnection with back-off, the status update
// and the closing, all as coroutines on the session's loop. With API version 10 it follows that
// version's rules for sessions: a resume goes to READY's "resume_gateway_url"; close 4007 or
// 4009 and an invalid session that cannot be resumed start a new session after a random 1 to 5 s;
// each new session first asks GET gateway/bot and waits out a spent daily identify budget. An exception that escapes
// one of its coroutines is logged and taken as a lost connection; one inside an opening fails that opening.
//
// Executor: the session's loop owns the gateway; every member is touched only by coroutines on
// it, so there is no lock. The program's openings, closings and status updates take the
// session's turn, as each reconnection attempt does: they run one at a time, whole.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/async_lock.hpp"
#include "base/error.hpp"
#include "base/wait_queue.hpp"
#include "discord/cache/events.hpp"
#include "discord/cache/state.hpp"
#include "discord/clock.hpp"
#include "discord/frame/decoder.hpp"
#include "discord/gateway/identify_pace.hpp"
#include "discord/gateway/payloads.hpp"
#include "discord/gateway/status.hpp"
#include "discord/records/types.hpp"
#include "discord/rest/rest.hpp"
#include "discord/shard.hpp"
#include "http/http_client_shared.hpp"

namespace discord {

class GatewayLink;

// The connection as the session sees it: one explicit state instead of scattered flags.
// kClosed: the program closed it, or Discord did for good; nothing reconnects until open().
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
  // Called on the loop, when a READY or RESUMED has been applied, before each reconnection's
  // wait and before a wait for the daily identify limit; must not wait itself.
  using ReportStatus = std::function<void(const GatewayStatus&)>;

  // `token` and `shard` are read at each identify; they and the others must outlive the gateway.
  // `shared` holds the look-ups and the TLS context that the loop's REST connections use too.
  // Every wait of the gateway (heartbeat, back-off, closing pause) and its ack times are on
  // `clock`; only the socket's 30 s step time-outs guard real I/O on Asio's timers.
  Gateway(Rest& rest, const http::HttpClientShared& shared, Clock& clock, State& state, const std::string& token,
          const Shard& shard, Dispatch dispatch, GiveUp give_up);
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  boost::asio::awaitable<base::Result<>> open();
  boost::asio::awaitable<base::Result<>> close();
  // Also remembered: each READY of a later session (not a RESUMED, whose session keeps it) sends
  // the same frame again.
  boost::asio::awaitable<base::Result<>> update_status(int idle, std::string game);

  // The two ends for good, neither of which waits for the session's turn, so an opening in
  // progress (a withheld hello, a 429's wait for the gateway's address, a slow look-up) cannot
  // hold them up: that opening is abandoned, and no later one starts. A working connection is
  // stopped first (its reader reads no further frame, its heartbeat ends), then closed with a
  // close frame and the closing pause; one still in its opening is dropped at once.
  // end_for_stop() closes with 1000, which ends the gateway session at Discord;
  // end_for_reload() with kCloseKeepingSession, so Discord keeps it for the next image to resume.
  boost::asio::awaitable<void> end_for_stop();
  boost::asio::awaitable<void> end_for_reload();

  // Where a resume would pick up: the gateway session, its last dispatched sequence number and
  // the address to open. After end_for_reload() nothing changes them any more except an event
  // whose read completed before the end (it is dispatched, and counted, as every event).
  struct ResumePoint {
    std::string session_id;
    std::int64_t seq = 0;
    std::string gateway_url;
    std::string resume_url;  // version 10's address for resuming; empty: gateway_url
  };
  ResumePoint resume_point() const { return {session_id_, seq_, gateway_url_, resume_url_}; }
  // Before open(): the next opening resumes `point` instead of identifying (and a refused resume
  // identifies, as after any invalid session).
  void resume_from(ResumePoint point);

  // How many of the gateway's coroutines (readers, heartbeats, reconnections) still run; none
  // once a closing is done and they have noticed it.
  int running() const { return running_; }
  // Waits, suspended on `timer`, until running() is 0 or `deadline` comes; true when none runs.
  boost::asio::awaitable<bool> all_ended(boost::asio::steady_timer& timer,
                                         std::chrono::steady_clock::time_point deadline);

  // Empty: nobody is told. Written before open().
  ReportStatus report_status;
  // What a version 10 identify asks for. Written before open().
  int intents = kIntents;
  // How each connection's frames are compressed (version 10 may ask for a stream). Written
  // before open().
  GatewayCompression compression = GatewayCompression::kPayload;
  // Called on the loop with each INTERACTION_CREATE, and with READY's application at each READY
  // (a new session); neither may wait. Empty: dropped. Written before open().
  std::function<void(Interaction)> dispatch_interaction;
  std::function<void(const Application&)> report_ready;
  // Asked on the loop about each MESSAGE_CREATE's message, after its decoding and before it is
  // handed on; false drops it there, which must be what its handlers would have done with it
  // (nothing at all). It must not wait. Empty: every message is handed on. Written before open().
  std::function<bool(const Message&)> message_wanted;

 private:
  // kReconnect resumes on a new connection; kNewSession forgets the session and identifies on a
  // new connection after new_session_wait().
  enum class After { kGoOn, kReconnect, kNewSession };

  // An exception in the opening makes it fail ("opening ended by an exception: <what>").
  boost::asio::awaitable<base::Result<>> open_in_turn();
  boost::asio::awaitable<base::Result<>> open_steps();
  // Whether the next opening resumes (a session is known) rather than identifies.
  bool resumable() const { return !session_id_.empty() || seq_ != 0; }
  // The gateway's address from Discord: GET gateway in version 6, GET gateway/bot in 10 (which
  // also gives the identify budget, kept in limit_).
  boost::asio::awaitable<base::Result<>> ask_address();
  // Version 10, before a new session: asks gateway/bot, waits while its budget is spent, then
  // for the identify's pace. Fails when a closing comes meanwhile.
  boost::asio::awaitable<base::Result<>> prepare_identify();
  void forget_session();
  std::chrono::milliseconds random_new_session_wait();
  // Hello, identify or resume, and the first event; tells whether that event asked for a
  // reconnection.
  boost::asio::awaitable<base::Result<After>> handshake(GatewayLink& link);
  boost::asio::awaitable<After> handle_frame(GatewayLink& link, const Frame& frame);
  // What an applied event leaves for others: READY's application, a message, an interaction.
  void hand_on(AppliedEvent& applied, bool ready);
  // A MESSAGE_CREATE: decoded into message_, asked about, handed on as a copy when wanted.
  void take_message(const Frame& frame);
  static void report_bad_frame(const FrameError& error);
  boost::asio::awaitable<void> read_loop(std::shared_ptr<GatewayLink> link);
  boost::asio::awaitable<void> heartbeat_loop(std::shared_ptr<GatewayLink> link);
  // Retires `link` if it is still the session's and reconnects (`after`: resuming, or with a new
  // session); else does nothing.
  boost::asio::awaitable<void> reconnect_after(std::shared_ptr<GatewayLink> link, After after = After::kReconnect);
  // Reconnects, first waiting reconnect_delay() of the attempts already failed, if any, and
  // after a session that ended (`new_session`) at least new_session_wait(); `close_code` closed
  // what was lost.
  boost::asio::awaitable<void> reconnect(int close_code, bool new_session);
  void report_reconnecting(int close_code, std::chrono::milliseconds delay) const;
  // `link`, if still the session's, was closed by Discord for good: says so, closes, gives up.
  void give_up_after(const std::shared_ptr<GatewayLink>& link, const base::Error& lost);
  // In the session's turn: closes and gives up when `close_code` is final; true when it did.
  bool give_up_if_final(int close_code);
  // Waits `wait` on the clock unless a closing comes first (or has been asked for); true when it
  // did.
  boost::asio::awaitable<bool> wait_unless_closed(Clock::TimePoint::duration wait);
  bool closing() const { return connection_.phase == GatewayConnection::Phase::kClosed || closing_asked_ || ended_; }
  // end_for_stop() and end_for_reload(), closing a working connection with `code`.
  boost::asio::awaitable<void> end_with(int code);
  // Runs `body`, the `what` ("reader", "heartbeat", "reconnection") of `link`, as a coroutine of
  // its own on the loop, counted in running(). An exception that escapes it is reported by
  // recover().
  void start(const boost::asio::any_io_executor& executor, std::shared_ptr<GatewayLink> link, const char* what,
             boost::asio::awaitable<void> body);
  // Says which coroutine `escaped` ended and what it was, then reconnects as a lost connection
  // does, if `link` is still the session's.
  void recover(const boost::asio::any_io_executor& executor, std::shared_ptr<GatewayLink> link, const char* what,
               std::exception_ptr escaped);

  Rest& rest_;
  const http::HttpClientShared& shared_;
  Clock& clock_;
  State& state_;
  const std::string& token_;
  const Shard& shard_;
  const Dispatch dispatch_;
  const GiveUp give_up_;
  Message message_;  // the latest MESSAGE_CREATE's, its memory kept for the next (the reader's)

  // Held across each opening (also a reconnection's attempt), each closing and each status
  // update, so they run one at a time.
  base::AsyncLock session_turn_;
  GatewayConnection connection_;
  std::string gateway_url_;  // empty: ask Discord
  // Version 10: READY's address for resuming its session, with the query; empty: gateway_url_.
  std::string resume_url_;
  SessionStartLimit limit_;  // as gateway/bot last said
  IdentifyPace identify_pace_;
  std::minstd_rand random_{std::random_device{}()};
  // The last status frame the program set, sent again at the READY of each later session.
  std::string status_;
  // A closing waits for the session's turn: set before it does, so that an opening waiting in
  // the turn (for the identify budget) gives up at once instead of holding the closing up.
  bool closing_asked_ = false;
  // Openings failed and connections lost before their READY or RESUMED, in a row; a connection
  // that got that far sets it back to 0 when it is lost.
  int failed_attempts_ = 0;
  int opening_close_code_ = 0;  // what closed the last failed opening
  // The reconnection's back-off or an opening's wait before its identify, while one waits (a
  // timer in that coroutine's frame): a closing cancels it.
  ClockTimer* backoff_ = nullptr;

  std::string session_id_;
  std::int64_t seq_ = 0;
  Clock::TimePoint last_ack_{};  // the hello's moment, then each ack's
  int running_ = 0;
  base::WaitQueue all_ended_;  // woken when running_ comes down to 0
  // Set by end_for_stop() and end_for_reload(): no opening starts, none in progress goes on.
  bool ended_ = false;
};

// A close code of the client's own range (4000 to 4999 are free for applications) that is
// neither 1000 nor 1001, after which Discord keeps the session for a resume.
inline constexpr int kCloseKeepingSession = 4000;

}  // namespace discord
