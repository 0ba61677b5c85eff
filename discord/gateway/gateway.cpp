#include "discord/gateway/gateway.hpp"

#include <pthread.h>

#include <thread>
#include <utility>

#include <boost/json/value.hpp>

#include "discord/cache/events.hpp"
#include "discord/gateway/close_codes.hpp"
#include "discord/gateway/heartbeat.hpp"
#include "discord/gateway/link.hpp"
#include "discord/gateway/payloads.hpp"
#include "discord/gateway/socket.hpp"
#include "discord/gateway/url.hpp"
#include "discord/log.hpp"

// How the threads share a connection: the WebSocket stream belongs to the connection's own I/O
// thread (GatewaySocket), which alone runs Beast operations on it. The reader thread asks it for
// one message at a time; heartbeats, status and the close frame are written through it under the
// link's write lock. A closing therefore stops a pending read by closing the TCP layer on that
// same I/O thread, and the woken reader sees that its link is no longer the session's.

namespace discord {

namespace {

using Clock = std::chrono::steady_clock;
using Phase = GatewayConnection::Phase;

constexpr int kOpDispatch = 0;
constexpr int kOpHeartbeat = 1;
constexpr int kOpReconnect = 7;
constexpr int kOpInvalidSession = 9;
constexpr int kOpHello = 10;
constexpr int kOpHeartbeatAck = 11;

constexpr int kCloseNormal = 1000;
constexpr std::chrono::seconds kClosingPause{1};

std::int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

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

Gateway::Gateway(Rest& rest, State& state, const std::string& token, const Shard& shard, Dispatch dispatch,
                 GiveUp give_up)
    : rest_(rest),
      state_(state),
      token_(token),
      shard_(shard),
      dispatch_(std::move(dispatch)),
      give_up_(std::move(give_up)),
      last_ack_ns_(now_ns()) {}

Gateway::~Gateway() {
  (void)close();
  std::unique_lock lock(threads_mutex_);
  threads_cv_.wait(lock, [this] { return live_threads_ == 0; });
}

GatewayConnection::Phase Gateway::phase() {
  std::lock_guard lock(session_mutex_);
  return connection_.phase;
}

base::Result<> Gateway::open() {
  std::lock_guard lock(session_mutex_);
  if (connection_.phase == Phase::kClosed) connection_ = GatewayConnection{};
  return open_locked();
}

base::Result<> Gateway::open_locked() {
  opening_close_code_ = 0;
  if (connection_.link) return base::fail("web socket already opened");
  if (gateway_url_.empty()) {
    auto url = rest_.gateway_blocking();
    if (!url) return std::unexpected(url.error());
    gateway_url_ = gateway_url_with_query(*url);
  }
  auto endpoint = parse_gateway_url(gateway_url_);
  if (!endpoint) {
    gateway_url_.clear();
    return std::unexpected(endpoint.error());
  }
  auto socket = GatewaySocket::connect(*endpoint);
  if (!socket) {
    gateway_url_.clear();
    return std::unexpected(socket.error());
  }
  auto link = std::make_shared<GatewayLink>(std::move(*socket), gateway_url_);
  connection_ = GatewayConnection{Phase::kIdentifying, link};
  auto shaken = handshake(*link);
  if (!shaken) {
    opening_close_code_ = link->close_code();
    link->drop();
    connection_ = GatewayConnection{};
    return std::unexpected(shaken.error());
  }
  connection_.phase = Phase::kActive;
  start_thread("heartbeat", [this, link] { heartbeat_loop(link); });
  // A reconnect request as the first event: the opening stands, and the reader's first act is
  // the reconnection (once this opening has let go of the session).
  if (*shaken == After::kReconnect) {
    start_thread("reconnect", [this, link] { reconnect_after(link); });
  } else {
    start_thread("gateway-read", [this, link] { read_loop(link); });
  }
  return {};
}

base::Result<Gateway::After> Gateway::handshake(GatewayLink& link) {
  FrameRead read = link.read_opening_frame();
  if (read.kind == FrameRead::Kind::kLost) return std::unexpected(std::move(read.lost));
  if (read.kind == FrameRead::Kind::kUndecodable) return base::fail(std::move(read.undecodable.text));
  const Frame& hello = read.frame;
  if (hello.op != kOpHello) return base::fail("expecting Op 10, got Op " + std::to_string(hello.op) + " instead");
  auto period = hello_period(hello);
  if (!period) return std::unexpected(period.error());
  link.heartbeat_period = *period;
  record_ack();

  std::string greeting;
  {
    std::lock_guard lock(ids_mutex_);
    std::int64_t seq = seq_.load();
    bool resume = !session_id_.empty() || seq != 0;
    connection_.phase = resume ? Phase::kResuming : Phase::kIdentifying;
    greeting = resume ? resume_payload(token_, session_id_, seq) : identify_payload(token_, shard_);
  }
  if (auto sent = link.send(greeting); !sent) return std::unexpected(sent.error());

  // The first event is applied as every later one is: one that does not decode is reported and
  // passed over, and the opening still succeeds.
  FrameRead first = link.read_opening_frame();
  if (first.kind == FrameRead::Kind::kLost) return std::unexpected(std::move(first.lost));
  if (first.kind == FrameRead::Kind::kUndecodable) {
    report_bad_frame(first.undecodable);
    return After::kGoOn;
  }
  return handle_frame(link, first.frame);
}

void Gateway::report_bad_frame(const FrameError& error) {
  if (error.failure == FrameFailure::kUncompress) {
    DISCORD_LOG_ERROR("error uncompressing websocket message, " + error.text);
  } else {
    DISCORD_LOG_ERROR("error decoding websocket message, " + error.text);
  }
}

Gateway::After Gateway::handle_frame(GatewayLink& link, const Frame& frame) {
  switch (frame.op) {
    case kOpDispatch: {
      if (frame.s != 0) seq_.store(frame.s);
      AppliedEvent applied = apply_event(state_, frame);
      if (!applied.decoded) {
        DISCORD_LOG_ERROR("error unmarshalling " + std::string(frame.t) + " event, " + applied.decoded.error().text);
      }
      if (!applied.session_id.empty()) {
        std::lock_guard lock(ids_mutex_);
        session_id_ = std::move(applied.session_id);
      }
      if (frame.t == "READY" || frame.t == "RESUMED") link.ready = true;
      if (applied.message) dispatch_(std::move(*applied.message));
      return After::kGoOn;
    }
    case kOpHeartbeat:
      if (auto sent = link.send(heartbeat_payload(seq_.load())); !sent && !link.stopping()) {
        DISCORD_LOG_ERROR("error sending heartbeat in response to Op1");
      }
      return After::kGoOn;
    case kOpReconnect:
      return After::kReconnect;
    case kOpInvalidSession:
      (void)link.send(identify_payload(token_, shard_));
      return After::kGoOn;
    case kOpHeartbeatAck:
      record_ack();
      return After::kGoOn;
    default:
      return After::kGoOn;
  }
}

void Gateway::read_loop(const std::shared_ptr<GatewayLink>& link) {
  for (;;) {
    FrameRead read = link->read_frame();
    if (read.kind == FrameRead::Kind::kLost) {
      if (close_is_fatal(link->close_code())) return give_up_after(link, read.lost);
      break;
    }
    if (read.kind == FrameRead::Kind::kUndecodable) {
      report_bad_frame(read.undecodable);
      continue;
    }
    if (handle_frame(*link, read.frame) == After::kReconnect) break;
  }
  reconnect_after(link);
}

void Gateway::heartbeat_loop(const std::shared_ptr<GatewayLink>& link) {
  for (;;) {
    // Each beat is sent, then judged: a failed send, or more than 5 periods since the last
    // acknowledgement seen before it, ends the connection.
    const std::int64_t last_ack = last_ack_ns_.load();
    if (auto sent = link->send(heartbeat_payload(seq_.load())); !sent) {
      if (link->stopping()) return;
      DISCORD_LOG_ERROR("error sending heartbeat to gateway " + link->address() + ", " + sent.error().text);
      break;
    }
    auto since_ack = std::chrono::nanoseconds(now_ns() - last_ack);
    if (ack_overdue(since_ack, link->heartbeat_period)) {
      if (link->stopping()) return;
      DISCORD_LOG_ERROR("haven't gotten a heartbeat ACK in " + duration_text(since_ack) +
                        ", triggering a reconnection");
      break;
    }
    if (link->wait_for_stop(link->heartbeat_period)) return;
  }
  reconnect_after(link);
}

void Gateway::reconnect_after(const std::shared_ptr<GatewayLink>& link) {
  {
    std::lock_guard lock(session_mutex_);
    if (connection_.link != link) return;  // closed by the program, or replaced already
    link->drop();
    connection_ = GatewayConnection{};
    // A connection that never became ready is a failed attempt: a gateway that accepts every
    // opening and drops it at once is retried no faster than one that refuses them. A working
    // one's loss is ordinary and is resumed at once.
    failed_attempts_ = link->ready ? 0 : failed_attempts_ + 1;
  }
  reconnect();
}

void Gateway::reconnect() {
  std::unique_lock lock(session_mutex_);
  if (failed_attempts_ > 0 && wait_unless_closed(lock, reconnect_delay(failed_attempts_))) return;
  for (;;) {
    if (connection_.phase == Phase::kClosed) return;
    if (connection_.link) return;  // another thread reconnected first
    auto opened = open_locked();
    if (opened) return;
    ++failed_attempts_;
    DISCORD_LOG_ERROR("error reconnecting to gateway, " + opened.error().text);
    if (give_up_if_final(opening_close_code_)) return;
    if (wait_unless_closed(lock, reconnect_delay(failed_attempts_))) return;
  }
}

void Gateway::give_up_after(const std::shared_ptr<GatewayLink>& link, const base::Error& lost) {
  std::lock_guard lock(session_mutex_);
  if (connection_.link != link) return;  // closed by the program, or replaced already
  link->drop();
  connection_ = GatewayConnection{};
  DISCORD_LOG_ERROR("error reconnecting to gateway, " + lost.text);
  (void)give_up_if_final(link->close_code());
}

bool Gateway::give_up_if_final(int close_code) {
  if (!close_is_fatal(close_code)) return false;
  // Discord refuses every further attempt alike, and counts them against the bot.
  connection_ = GatewayConnection{};
  connection_.phase = Phase::kClosed;
  closed_cv_.notify_all();
  if (give_up_) give_up_();
  return true;
}

bool Gateway::wait_unless_closed(std::unique_lock<std::mutex>& lock, std::chrono::seconds wait) {
  return closed_cv_.wait_for(lock, wait, [this] { return connection_.phase == Phase::kClosed; });
}

base::Result<> Gateway::update_status(int idle, std::string_view game) {
  std::lock_guard lock(session_mutex_);
  if (!connection_.link || connection_.phase != Phase::kActive) return base::fail("no websocket connection exists");
  return connection_.link->send(status_payload(idle, game));
}

base::Result<> Gateway::close() {
  std::lock_guard lock(session_mutex_);
  std::shared_ptr<GatewayLink> link = std::move(connection_.link);
  connection_ = GatewayConnection{};
  connection_.phase = Phase::kClosed;
  // A waiting reconnection wakes now and sees kClosed once this closing lets go of the session.
  closed_cv_.notify_all();
  if (link) {
    link->stop();
    link->close_gracefully(kCloseNormal, kClosingPause);
  }
  return {};
}

void Gateway::start_thread(const char* name, std::function<void()> body) {
  {
    std::lock_guard lock(threads_mutex_);
    ++live_threads_;
  }
  std::thread([this, name, body = std::move(body)]() mutable {
    pthread_setname_np(pthread_self(), name);
    {
      auto run = std::move(body);  // its captures are released before the count drops
      run();
    }
    std::lock_guard lock(threads_mutex_);
    if (--live_threads_ == 0) threads_cv_.notify_all();
  }).detach();
}

void Gateway::record_ack() { last_ack_ns_.store(now_ns()); }

}  // namespace discord
