#include "discord/gateway/gateway.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/value.hpp>

#include "base/escaped.hpp"
#include "discord/cache/events.hpp"
#include "discord/gateway/close_codes.hpp"
#include "discord/gateway/heartbeat.hpp"
#include "discord/gateway/link.hpp"
#include "discord/gateway/opcodes.hpp"
#include "discord/gateway/payloads.hpp"
#include "discord/gateway/socket.hpp"
#include "discord/gateway/url.hpp"
#include "discord/log.hpp"
#include "http/request_target.hpp"

// How a connection runs: the opening (in the session's turn) reads the hello and the first event
// itself, then spawns the connection's reader and its heartbeat, two coroutines that share the
// link. A closing or a reconnection stops the link: the heartbeat's wait ends at once and the
// reader's pending read fails with the shut socket; each then sees that its link is no longer
// the session's and ends.

namespace discord {

namespace asio = boost::asio;

namespace {

using Phase = GatewayConnection::Phase;

constexpr int kCloseNormal = 1000;
constexpr std::chrono::seconds kClosingPause{1};

base::Result<std::chrono::milliseconds> hello_period(const Frame& hello) {
  const boost::json::object* d = hello.d != nullptr ? hello.d->if_object() : nullptr;
  const boost::json::value* interval = d != nullptr ? d->if_contains("heartbeat_interval") : nullptr;
  if (interval == nullptr) return base::fail("hello without \"heartbeat_interval\"");
  boost::system::error_code ec;
  auto milliseconds = interval->to_number<double>(ec);
  // Compared as doubles, before any conversion: NaN, 1e300 and the like fail here.
  constexpr double kShortest = kShortestHeartbeatPeriod.count();
  constexpr double kLongest = kLongestHeartbeatPeriod.count();
  if (ec || !(milliseconds >= kShortest && milliseconds <= kLongest))
    return base::fail("hello with a bad \"heartbeat_interval\"");
  return std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
}

}  // namespace

Gateway::Gateway(Rest& rest, const http::HttpClientShared& shared, Clock& clock, State& state, const std::string& token,
                 const Shard& shard, Dispatch dispatch, GiveUp give_up)
    : rest_(rest),
      shared_(shared),
      clock_(clock),
      state_(state),
      token_(token),
      shard_(shard),
      dispatch_(std::move(dispatch)),
      give_up_(std::move(give_up)) {}

asio::awaitable<base::Result<>> Gateway::open() {
  const base::AsyncLock::Held turn = co_await session_turn_.lock();
  if (connection_.phase == Phase::kClosed) connection_ = GatewayConnection{};
  co_return co_await open_in_turn();
}

asio::awaitable<base::Result<>> Gateway::open_in_turn() {
  opening_close_code_ = 0;
  if (ended_) co_return base::fail("the gateway was ended");
  if (connection_.link) co_return base::fail("web socket already opened");
  std::exception_ptr escaped;
  try {
    co_return co_await open_steps();
  } catch (...) {
    escaped = std::current_exception();
  }
  // Failed like any other opening, so its caller's usual rules apply (the program's start-up
  // ends, a reconnection waits and tries again); the half-open link goes, or every later
  // opening would find the connection "already opened".
  if (connection_.link) connection_.link->drop();
  connection_ = GatewayConnection{};
  co_return base::fail("opening ended by an exception: " + base::exception_text(escaped));
}

asio::awaitable<base::Result<>> Gateway::ask_address() {
  if (rest_.api_version() == ApiVersion::k6) {
    auto url = co_await rest_.gateway();
    if (!url) co_return std::unexpected(url.error());
    gateway_url_ = gateway_url_with_query(*url, rest_.api_version(), compression);
    co_return base::Result<>{};
  }
  auto bot = co_await rest_.gateway_bot();
  if (!bot) co_return std::unexpected(bot.error());
  gateway_url_ = gateway_url_with_query(bot->url, rest_.api_version(), compression);
  limit_ = bot->session_start_limit;
  co_return base::Result<>{};
}

// gateway/bot is asked before every new session, not once: the budget it reports is the one to
// obey now, after whatever restarts and invalidations spent it meanwhile. A resume spends none,
// so it asks only when it has no address.
asio::awaitable<base::Result<>> Gateway::prepare_identify() {
  for (;;) {
    auto asked = co_await ask_address();
    if (!asked) co_return asked;
    const std::optional<std::chrono::milliseconds> wait = identify_limit_wait(limit_);
    if (!wait) break;
    const std::chrono::seconds announced = whole_seconds(*wait);
    DISCORD_LOG_ERROR(identify_limit_text(announced));
    if (report_status) report_status(GatewayStatus{GatewayStatus::Kind::kWaitingForIdentifyLimit, 0, announced});
    const bool closed = co_await wait_unless_closed(*wait);
    if (closed) co_return base::fail("closed while waiting for Discord's daily identify limit");
  }
  const Clock::TimePoint now = clock_.now();
  const Clock::TimePoint next = identify_pace_.next(now, shard_, limit_.max_concurrency);
  if (next > now) {
    const bool closed = co_await wait_unless_closed(next - now);
    if (closed) co_return base::fail("closed while waiting for the identify's turn");
  }
  co_return base::Result<>{};
}

asio::awaitable<base::Result<>> Gateway::open_steps() {
  const bool resume = resumable();
  if (!resume && rest_.api_version() != ApiVersion::k6) {
    auto prepared = co_await prepare_identify();
    if (!prepared) co_return prepared;
  } else if (gateway_url_.empty()) {
    auto asked = co_await ask_address();
    if (!asked) co_return asked;
  }
  // A failed connection forgets the address it tried: the resume address falls back to the
  // first, the first is asked for again.
  std::string& address = resume && !resume_url_.empty() ? resume_url_ : gateway_url_;
  auto endpoint = http::parse_request_target(address, http::Schemes::kWebSocket);
  if (!endpoint) {
    address.clear();
    co_return std::unexpected(endpoint.error());
  }
  auto socket = co_await GatewaySocket::connect(*endpoint, shared_);
  if (!socket) {
    address.clear();
    co_return std::unexpected(socket.error());
  }
  if (ended_) co_return base::fail("the gateway was ended");  // while it connected
  auto executor = co_await asio::this_coro::executor;
  auto link = std::make_shared<GatewayLink>(clock_, std::move(*socket), address, compression);
  connection_ = GatewayConnection{Phase::kIdentifying, link};
  auto shaken = co_await handshake(*link);
  if (!shaken) {
    opening_close_code_ = close_code_of(shaken.error());
    link->drop();
    connection_ = GatewayConnection{};
    co_return std::unexpected(shaken.error());
  }
  connection_.phase = Phase::kActive;
  start(executor, link, "heartbeat", heartbeat_loop(link));
  // A reconnect request (or an invalid session) as the first event: the opening stands, and the
  // reconnection follows once this opening has given back the session's turn.
  if (*shaken != After::kGoOn) {
    start(executor, link, "reconnection", reconnect_after(link, *shaken));
  } else {
    start(executor, link, "reader", read_loop(link));
  }
  co_return base::Result<>{};
}

asio::awaitable<base::Result<Gateway::After>> Gateway::handshake(GatewayLink& link) {
  FrameRead read = co_await link.read_opening_frame();
  if (read.kind == FrameRead::Kind::kLost) co_return std::unexpected(std::move(read.lost));
  if (read.kind == FrameRead::Kind::kUndecodable) co_return base::fail(std::move(read.undecodable.text));
  const Frame& hello = read.frame;
  if (hello.op != opcode::kHello) {
    co_return base::fail("expecting Op 10, got Op " + std::to_string(hello.op) + " instead");
  }
  auto period = hello_period(hello);
  if (!period) co_return std::unexpected(period.error());
  link.heartbeat_period = *period;
  last_ack_ = clock_.now();

  const bool resume = resumable();
  connection_.phase = resume ? Phase::kResuming : Phase::kIdentifying;
  std::string greeting = resume ? resume_payload(token_, session_id_, seq_)
                                : identify_payload(token_, shard_, rest_.api_version(), intents,
                                                   compression == GatewayCompression::kPayload);
  auto sent = co_await link.send(std::move(greeting));
  if (!sent) co_return std::unexpected(sent.error());
  if (!resume) identify_pace_.identified(clock_.now());

  // The first event is applied as every later one is: one that does not decode is reported and
  // passed over, and the opening still succeeds.
  FrameRead first = co_await link.read_opening_frame();
  if (first.kind == FrameRead::Kind::kLost) co_return std::unexpected(std::move(first.lost));
  if (first.kind == FrameRead::Kind::kUndecodable) {
    report_bad_frame(first.undecodable);
    co_return After::kGoOn;
  }
  co_return co_await handle_frame(link, first.frame);
}

void Gateway::report_bad_frame(const FrameError& error) {
  if (error.failure == FrameFailure::kUncompress) {
    DISCORD_LOG_ERROR("error uncompressing websocket message, " + error.text);
  } else {
    DISCORD_LOG_ERROR("error decoding websocket message, " + error.text);
  }
}

void Gateway::hand_on(AppliedEvent& applied, bool ready) {
  if (ready && applied.application && report_ready) report_ready(*applied.application);
  if (applied.message) dispatch_(std::move(*applied.message));
  if (applied.interaction && dispatch_interaction) dispatch_interaction(std::move(*applied.interaction));
}

void Gateway::take_message(const Frame& frame) {
  const base::Result<> decoded = read_message(frame, message_);
  if (!decoded) DISCORD_LOG_ERROR("error unmarshalling MESSAGE_CREATE event, " + decoded.error().text);
  if (message_wanted && !message_wanted(message_)) return;
  dispatch_(MessageCreate{message_});
}

asio::awaitable<Gateway::After> Gateway::handle_frame(GatewayLink& link, const Frame& frame) {
  switch (frame.op) {
    case opcode::kDispatch: {
      if (frame.s != 0) seq_ = frame.s;
      if (frame.t == "MESSAGE_CREATE") {
        take_message(frame);
        co_return After::kGoOn;
      }
      AppliedEvent applied = apply_event(state_, frame);
      if (!applied.decoded) {
        DISCORD_LOG_ERROR("error unmarshalling " + std::string(frame.t) + " event, " + applied.decoded.error().text);
      }
      if (!applied.session_id.empty()) session_id_ = std::move(applied.session_id);
      const bool ready = frame.t == "READY";
      if (ready && rest_.api_version() != ApiVersion::k6) {
        // Without one, the session is resumed where it began.
        resume_url_ = applied.resume_gateway_url.empty()
                          ? std::string()
                          : gateway_url_with_query(applied.resume_gateway_url, rest_.api_version(), compression);
      }
      if (ready || frame.t == "RESUMED") {
        link.ready = true;
        if (report_status) report_status(GatewayStatus{GatewayStatus::Kind::kConnected});
      }
      // A new session shows no status until it is told one; a resumed one keeps its own. The
      // first READY comes before the program has set any.
      if (ready && !status_.empty()) {
        auto sent = co_await link.send(status_);
        if (!sent && !link.stopping()) DISCORD_LOG_ERROR("error sending the status again, " + sent.error().text);
      }
      hand_on(applied, ready);
      co_return After::kGoOn;
    }
    case opcode::kHeartbeat: {
      auto sent = co_await link.send(heartbeat_payload(seq_));
      if (!sent && !link.stopping()) DISCORD_LOG_ERROR("error sending heartbeat in response to Op1");
      co_return After::kGoOn;
    }
    case opcode::kReconnect: co_return After::kReconnect;
    case opcode::kInvalidSession: {
      if (rest_.api_version() == ApiVersion::k6) {
        (void)co_await link.send(identify_payload(token_, shard_, rest_.api_version(), intents,
                                                  compression == GatewayCompression::kPayload));
        co_return After::kGoOn;
      }
      // "d" tells whether the session can still be resumed.
      const bool resumable = frame.d != nullptr && frame.d->is_bool() && frame.d->get_bool();
      co_return resumable ? After::kReconnect : After::kNewSession;
    }
    case opcode::kHeartbeatAck: last_ack_ = clock_.now(); co_return After::kGoOn;
    default: co_return After::kGoOn;
  }
}

asio::awaitable<void> Gateway::read_loop(std::shared_ptr<GatewayLink> link) {
  for (;;) {
    // A read begun while the closing handshake is under way can be parked by Beast behind it and
    // never resumed: a stopped link is read no more.
    if (link->stopping()) co_return;
    FrameRead read = co_await link->read_frame();
    if (read.kind == FrameRead::Kind::kLost) {
      if (close_is_fatal(close_code_of(read.lost))) co_return give_up_after(link, read.lost);
      break;
    }
    if (read.kind == FrameRead::Kind::kUndecodable) {
      report_bad_frame(read.undecodable);
      continue;
    }
    const After after = co_await handle_frame(*link, read.frame);
    if (after != After::kGoOn) {
      co_await reconnect_after(std::move(link), after);
      co_return;
    }
  }
  co_await reconnect_after(std::move(link));
}

asio::awaitable<void> Gateway::heartbeat_loop(std::shared_ptr<GatewayLink> link) {
  for (;;) {
    // Each beat is sent, then judged: a failed send, or more than 5 periods since the last
    // acknowledgement seen before it, ends the connection.
    const Clock::TimePoint last_ack = last_ack_;
    auto sent = co_await link->send(heartbeat_payload(seq_));
    if (!sent) {
      if (link->stopping()) co_return;
      DISCORD_LOG_ERROR("error sending heartbeat to gateway " + link->address() + ", " + sent.error().text);
      break;
    }
    auto since_ack = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now() - last_ack);
    if (ack_overdue(since_ack, link->heartbeat_period)) {
      if (link->stopping()) co_return;
      DISCORD_LOG_ERROR("haven't gotten a heartbeat ACK in " + duration_text(since_ack) +
                        ", triggering a reconnection");
      break;
    }
    const bool stopped = co_await link->wait_for_stop(link->heartbeat_period);
    if (stopped) co_return;
  }
  co_await reconnect_after(std::move(link));
}

asio::awaitable<void> Gateway::reconnect_after(std::shared_ptr<GatewayLink> link, After after) {
  if (connection_.link != link) co_return;  // closed by the program, or replaced already
  link->drop();
  connection_ = GatewayConnection{};
  // A connection that never became ready is a failed attempt: a gateway that accepts every
  // opening and drops it at once is retried no faster than one that refuses them. A working
  // one's loss is ordinary and is resumed at once.
  failed_attempts_ = link->ready ? 0 : failed_attempts_ + 1;
  const int close_code = link->close_code();
  link.reset();
  const bool new_session =
      after == After::kNewSession || (rest_.api_version() != ApiVersion::k6 && close_ends_session(close_code));
  co_await reconnect(close_code, new_session);
}

void Gateway::report_reconnecting(int close_code, std::chrono::milliseconds delay) const {
  if (report_status) report_status(GatewayStatus{GatewayStatus::Kind::kReconnecting, close_code, whole_seconds(delay)});
}

void Gateway::forget_session() {
  session_id_.clear();
  seq_ = 0;
  resume_url_.clear();
}

std::chrono::milliseconds Gateway::random_new_session_wait() {
  return new_session_wait(static_cast<std::uint32_t>(random_()));
}

asio::awaitable<void> Gateway::reconnect(int close_code, bool new_session) {
  std::chrono::milliseconds first_wait{0};
  if (failed_attempts_ > 0) first_wait = reconnect_delay(failed_attempts_);
  if (new_session) {
    forget_session();
    first_wait = std::max(first_wait, random_new_session_wait());
  }
  report_reconnecting(close_code, first_wait);
  if (first_wait.count() > 0) {
    const bool closed = co_await wait_unless_closed(first_wait);
    if (closed) co_return;
  }
  for (;;) {
    std::chrono::milliseconds wait{0};
    {
      const base::AsyncLock::Held turn = co_await session_turn_.lock();
      // Closed meanwhile, or another coroutine reconnected first.
      if (ended_ || connection_.phase == Phase::kClosed || connection_.link) co_return;
      auto opened = co_await open_in_turn();
      if (!opened && closing_asked_) co_return;  // ended by the closing that waits for the turn
      bool gave_up = false;
      if (!opened) {
        ++failed_attempts_;
        DISCORD_LOG_ERROR("error reconnecting to gateway, " + opened.error().text);
        gave_up = give_up_if_final(opening_close_code_);
      }
      if (opened || gave_up) co_return;
      wait = reconnect_delay(failed_attempts_);
      // A resume refused for good: the next attempt starts a new session.
      if (rest_.api_version() != ApiVersion::k6 && close_ends_session(opening_close_code_)) {
        forget_session();
        wait = std::max(wait, random_new_session_wait());
      }
    }  // the back-off waits out of the turn
    report_reconnecting(opening_close_code_, wait);
    const bool closed = co_await wait_unless_closed(wait);
    if (closed) co_return;
  }
}

void Gateway::give_up_after(const std::shared_ptr<GatewayLink>& link, const base::Error& lost) {
  if (connection_.link != link) return;  // closed by the program, or replaced already
  link->drop();
  connection_ = GatewayConnection{};
  DISCORD_LOG_ERROR("error reconnecting to gateway, " + lost.text);
  (void)give_up_if_final(close_code_of(lost));
}

bool Gateway::give_up_if_final(int close_code) {
  if (!close_is_fatal(close_code)) return false;
  // Discord refuses every further attempt alike, and counts them against the bot.
  connection_ = GatewayConnection{};
  connection_.phase = Phase::kClosed;
  if (backoff_ != nullptr) backoff_->cancel();
  if (give_up_) give_up_();
  return true;
}

asio::awaitable<bool> Gateway::wait_unless_closed(Clock::TimePoint::duration wait) {
  if (closing()) co_return true;
  ClockTimer timer(clock_);
  ClockTimer* outer = std::exchange(backoff_, &timer);
  (void)co_await timer.wait_for(wait);
  backoff_ = outer;
  co_return closing();
}

asio::awaitable<base::Result<>> Gateway::update_status(int idle, std::string game) {
  const base::AsyncLock::Held turn = co_await session_turn_.lock();
  status_ = status_payload(idle, game, rest_.api_version());
  base::Result<> sent = base::fail("no websocket connection exists");
  if (connection_.link && connection_.phase == Phase::kActive) {
    std::shared_ptr<GatewayLink> link = connection_.link;
    sent = co_await link->send(status_);
  }
  co_return sent;
}

asio::awaitable<base::Result<>> Gateway::close() {
  // An opening may hold the turn while it waits for the identify budget (hours, at Discord):
  // its wait ends now, so the closing gets the turn at once.
  closing_asked_ = true;
  if (backoff_ != nullptr) backoff_->cancel();
  const base::AsyncLock::Held turn = co_await session_turn_.lock();
  closing_asked_ = false;
  std::shared_ptr<GatewayLink> link = std::move(connection_.link);
  connection_ = GatewayConnection{};
  connection_.phase = Phase::kClosed;
  // A waiting reconnection wakes now and finds the gateway closed.
  if (backoff_ != nullptr) backoff_->cancel();
  if (link) {
    link->stop();
    co_await link->close_gracefully(kCloseNormal, kClosingPause);
  }
  co_return base::Result<>{};
}

asio::awaitable<void> Gateway::end_for_stop() { co_await end_with(kCloseNormal); }

asio::awaitable<void> Gateway::end_for_reload() { co_await end_with(kCloseKeepingSession); }

asio::awaitable<void> Gateway::end_with(int code) {
  ended_ = true;
  std::shared_ptr<GatewayLink> link = std::move(connection_.link);
  const bool working = link && connection_.phase == Phase::kActive;
  connection_ = GatewayConnection{};
  connection_.phase = Phase::kClosed;
  if (backoff_ != nullptr) backoff_->cancel();
  if (!link) co_return;
  link->stop();
  if (!working) {
    link->drop();  // an opening's: its read fails at once, and it gives up
    co_return;
  }
  co_await link->close_gracefully(code, kClosingPause);
}

void Gateway::resume_from(ResumePoint point) {
  session_id_ = std::move(point.session_id);
  seq_ = point.seq;
  gateway_url_ = std::move(point.gateway_url);
  resume_url_ = std::move(point.resume_url);
}

void Gateway::start(const asio::any_io_executor& executor, std::shared_ptr<GatewayLink> link, const char* what,
                    asio::awaitable<void> body) {
  ++running_;
  asio::co_spawn(executor, std::move(body),
                 // Weak: a reconnection lets go of its lost link before it waits, and so must this.
                 [this, executor, link = std::weak_ptr<GatewayLink>(link), what](std::exception_ptr escaped) {
                   if (escaped) recover(executor, link.lock(), what, escaped);
                   if (--running_ == 0) all_ended_.wake_all();
                 });
}

asio::awaitable<bool> Gateway::all_ended(asio::steady_timer& timer, std::chrono::steady_clock::time_point deadline) {
  while (running_ > 0) {
    const base::Result<> woken = co_await all_ended_.wait_until(timer, deadline);
    if (!woken) break;
  }
  co_return running_ == 0;
}

void Gateway::recover(const asio::any_io_executor& executor, std::shared_ptr<GatewayLink> link, const char* what,
                      std::exception_ptr escaped) {
  DISCORD_LOG_ERROR(std::string("gateway ") + what + " ended by an exception: " + base::exception_text(escaped));
  // As after a failed read: the link is retired and replaced if it is still the session's; a
  // closing, or a reconnection that replaced it already, is left to finish alone.
  if (link && connection_.link == link) start(executor, link, "reconnection", reconnect_after(link));
}

}  // namespace discord
