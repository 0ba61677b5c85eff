// The gateway connection, driven through its session, against a local gateway: opening,
// heartbeats, events reaching the cache and the handlers, reconnection with resume and its
// back-off, the overdue-ack check, the status update and the closing. And the gateway alone, with
// a dispatch of the test's own, for what an exception escaping its coroutines does.
// Every wait of the gateway is on a held fake clock, which the tests move on: seconds of the
// gateway's time take milliseconds.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/as_values.hpp"
#include "base/loop.hpp"
#include "base_capture.hpp"
#include "discord/cache/state.hpp"
#include "discord/clock.hpp"
#include "discord/gateway/gateway.hpp"
#include "discord/gateway/payloads.hpp"
#include "discord/gateway/socket.hpp"
#include "discord/rest/rest.hpp"
#include "discord/session.hpp"
#include "discord/shard.hpp"
#include "discord_fake_clock.hpp"
#include "discord_fake_gateway.hpp"
#include "discord_inbox.hpp"
#include "discord_state_on_loop.hpp"
#include "eventually.hpp"
#include "fake_transport.hpp"
#include "http/http.hpp"
#include "local_http_server.hpp"
#include "local_tls_server.hpp"
#include "temp_dir.hpp"
#include "zlib_compress.hpp"

namespace discord {
namespace {

using namespace std::chrono_literals;
using Connections = FakeGateway::Connections;
using testing::Inbox;
using Duration = testing::FakeClock::Duration;

// The closing's pause between its close frame and the TCP close.
constexpr auto kClosingPause = 1s;

using fixtures::eventually;

// Answers GET gateway and gateway/bot with the fake gateway's address; counts how often each was
// asked. gateway/bot reports `session_start_limit`.
struct GatewayLookups {
  std::string url;
  std::atomic<int> count{0};
  std::atomic<int> bot_count{0};
  std::mutex mutex;  // guards session_start_limit, which the test changes while the loop reads it
  std::string session_start_limit = R"({"total":1000,"remaining":1000,"reset_after":0,"max_concurrency":1})";
};

// GET gateway and gateway/bot answered with the current address, counted.
std::unique_ptr<http::HttpTransport> gateway_transport(std::shared_ptr<GatewayLookups> lookups) {
  return std::make_unique<fixtures::FakeTransport>([lookups = std::move(lookups)](const http::HttpRequest& request) {
    if (request.url.ends_with("/gateway/bot")) {
      ++lookups->bot_count;
      std::lock_guard lock(lookups->mutex);
      return fixtures::json_answer(200, R"({"url":")" + lookups->url + R"(","shards":1,"session_start_limit":)" +
                                            lookups->session_start_limit + "}");
    }
    if (request.url.ends_with("/gateway")) ++lookups->count;
    return fixtures::gateway_answer(request, lookups->url);
  });
}

std::string message_frame(int seq, const std::string& content) {
  return "{\"op\":0,\"s\":" + std::to_string(seq) + ",\"t\":\"MESSAGE_CREATE\",\"d\":{\"id\":\"m" +
         std::to_string(seq) + "\",\"channel_id\":\"c1\",\"content\":\"" + content +
         "\",\"author\":{\"id\":\"7\"},\"mentions\":[]}}";
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class GatewayTest : public ::testing::Test {
 protected:
  void start(FakeGateway::Options options = {}, ApiVersion version = ApiVersion::k6) {
    gateway = std::make_unique<FakeGateway>(std::move(options));
    lookups->url = gateway->url();
    clock = std::make_unique<testing::FakeClock>();
    clock->hold_sleeps(true);
    const std::string api_base =
        version == ApiVersion::k6 ? "http://127.0.0.1:1/api/v6/" : "http://127.0.0.1:1/api/v10/";
    session = std::make_unique<Session>(gateway_transport(lookups), api_base, version, *clock);
    session->token = "Bot secret";
    session->on_status = [this](const GatewayStatus& status) {
      std::lock_guard lock(statuses_mutex);
      statuses.push_back(status);
    };
    remove_inbox = session->add_handler([this](Session&, const MessageCreate& event) -> boost::asio::awaitable<void> {
      inbox.take(event);
      co_return;
    });
  }
  void TearDown() override {
    if (session) (void)close_session();
    session.reset();  // waits for its coroutines to notice the closing before the gateway goes
    gateway.reset();
    clock.reset();
  }
  // Runs `work` on the session's loop, where the clock's held waits live.
  template <class Work>
  auto on_loop(Work work) {
    using Result = decltype(work());
    return base::block_on(session->executor(),
                          [](Work work) -> boost::asio::awaitable<Result> { co_return work(); }(std::move(work)));
  }
  void advance(Duration span) {
    on_loop([&] { clock->advance(span); });
  }
  std::optional<Duration> next_held() {
    return on_loop([&] { return clock->next_held(); });
  }
  // Until the earliest held wait is `span` away: the gateway waits that long now.
  bool wait_held(Duration span) {
    return eventually([&] { return next_held() == span; });
  }
  // Closes the session, passing the closing's pause on the clock once it has begun. The close
  // frame goes out during the pause, so the gateway gets the real time to read it that a real
  // second would give, before the pause ends and the connection is shut.
  base::Result<> close_session() {
    auto closed = std::async(std::launch::async, [this] { return session->close(); });
    while (closed.wait_for(1ms) != std::future_status::ready) {
      const bool pausing = on_loop([&] {
        const auto next = clock->next_held();
        return next && *next <= kClosingPause;
      });
      if (!pausing) continue;
      (void)gateway->wait([](const Connections& c) { return c.empty() || c.back().close_code != -1 || c.back().ended; },
                          std::chrono::seconds(1));
      on_loop([&] {
        if (auto next = clock->next_held(); next && *next <= kClosingPause) clock->advance(*next);
      });
    }
    return closed.get();
  }
  bool wait_connections(std::size_t n) {
    return gateway->wait([n](const Connections& c) { return c.size() >= n; });
  }
  bool wait_received(std::size_t connection, const std::string& text) {
    return gateway->wait([&](const Connections& c) {
      if (c.size() <= connection) return false;
      for (const auto& got : c[connection].received) {
        if (got == text) return true;
      }
      return false;
    });
  }

  // Passes the gateway's held waits of at most `within` on the clock, one at a time, until `done`
  // holds; gives how much clock time that took, or nothing when `done` never came (in 10 s of
  // real time). Longer waits (the heartbeat's) are left alone.
  std::optional<Duration> advance_until(const std::function<bool(const Connections&)>& done,
                                        Duration within = Duration(5s)) {
    const Duration from = clock->elapsed();
    const auto given_up = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < given_up) {
      if (done(gateway->snapshot())) return clock->elapsed() - from;
      std::optional<Duration> next = next_held();
      if (next && *next <= within) {
        advance(*next);
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    return std::nullopt;
  }
  std::vector<GatewayStatus> seen_statuses() {
    std::lock_guard lock(statuses_mutex);
    return statuses;
  }

  std::shared_ptr<GatewayLookups> lookups = std::make_shared<GatewayLookups>();
  std::mutex statuses_mutex;
  std::vector<GatewayStatus> statuses;
  std::unique_ptr<FakeGateway> gateway;
  std::unique_ptr<testing::FakeClock> clock;
  std::unique_ptr<Session> session;
  Inbox inbox;
  std::function<void()> remove_inbox;  // start()'s handler, which lets every message through
};

// Destroying a session that is still connected closes it and waits for the gateway's coroutines
// to end: it returns once the last has ended, not when its 5 s limit runs out.
TEST_F(GatewayTest, DestroyingAConnectedSessionEndsWhenItsCoroutinesHave) {
  start();
  ASSERT_TRUE(session->open());
  EXPECT_TRUE(wait_received(0, heartbeat_payload(1)));
  // The closing's pause runs out at once; the heartbeat's held wait is ended by the closing.
  on_loop([&] { clock->hold_sleeps(false); });
  const auto began = std::chrono::steady_clock::now();
  session.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
  EXPECT_TRUE(gateway->wait([](const Connections& c) { return c[0].ended; }));
}

TEST_F(GatewayTest, OpensIdentifiesBeatsSetsStatusAndClosesWith1000) {
  start();
  ASSERT_TRUE(session->open());
  // READY was applied during the opening.
  std::shared_ptr<const User> me = fixtures::on_loop(*session, [](State& state) { return state.me(); });
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->id, "900");

  Connections seen = gateway->snapshot();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/?v=6&encoding=json");
  EXPECT_EQ(seen[0].accept_encoding, "zlib");
  ASSERT_FALSE(seen[0].received.empty());
  EXPECT_EQ(seen[0].received[0], identify_payload("Bot secret"));
  // The first heartbeat goes out at once and carries READY's sequence number.
  EXPECT_TRUE(wait_received(0, heartbeat_payload(1)));

  auto again = session->open();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "web socket already opened");

  ASSERT_TRUE(session->update_status(0, "with #pel-q"));
  EXPECT_TRUE(wait_received(0, status_payload(0, "with #pel-q")));

  FdCapture stderr_capture(2);
  EXPECT_TRUE(close_session());
  EXPECT_TRUE(gateway->wait([](const Connections& c) { return c[0].ended; }));
  EXPECT_EQ(gateway->snapshot()[0].close_code, 1000);
  auto status = session->update_status(0, "x");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text, "no websocket connection exists");
  session.reset();  // the reader must have ended without reconnecting
  EXPECT_EQ(stderr_capture.finish(), "");
  EXPECT_EQ(gateway->snapshot().size(), 1u);
  EXPECT_EQ(lookups->count.load(), 1);
}

TEST_F(GatewayTest, EventsReachTheCacheAndTheHandlersInEveryEncoding) {
  start();
  ASSERT_TRUE(session->open());
  gateway->send(fixtures::zlib_compress("{\"op\":0,\"s\":2,\"t\":\"GUILD_CREATE\",\"d\":{\"id\":\"501\",\"name\":\"G\","
                                        "\"channels\":[{\"id\":\"601\",\"name\":\"general\",\"type\":0}]}}"),
                true);
  gateway->send(message_frame(3, "t!help"));
  gateway->send(fixtures::zlib_compress(message_frame(4, "zipped")), true);
  ASSERT_TRUE(inbox.wait_for(2));
  {
    std::lock_guard lock(inbox.mutex);
    // Each message's handler runs as a coroutine of its own, so they may finish in either order.
    EXPECT_THAT(inbox.contents, ::testing::UnorderedElementsAre("t!help", "zipped"));
  }
  auto channel = fixtures::on_loop(*session, [](State& state) { return state.channel("601"); });
  ASSERT_TRUE(channel) << channel.error().text;
  EXPECT_EQ(channel->guild_id, "501");
}

// A message that every handler's first look turns away reaches no handler (and the next one is
// read into the same record as if it were the first); one that a first look lets through
// reaches every handler, whose own first look turned it away or not.
TEST_F(GatewayTest, FirstLooksDecideWhichMessagesAreHandedOn) {
  start();
  remove_inbox();
  Inbox looked_at;
  Inbox choosy;
  Inbox other;
  const auto wants = [&looked_at](std::string wanted) {
    return [&looked_at, wanted](Session&, const Message& message) {
      looked_at.take(MessageCreate{message});
      return message.content == wanted;
    };
  };
  const auto into = [](Inbox& box) {
    return [&box](Session&, const MessageCreate& event) -> boost::asio::awaitable<void> {
      box.take(event);
      co_return;
    };
  };
  (void)session->add_handler(into(choosy), wants("wanted"));
  (void)session->add_handler(into(other), wants("never"));
  ASSERT_TRUE(session->open());
  gateway->send(message_frame(2, "chatter"));
  gateway->send(fixtures::zlib_compress(message_frame(3, "wanted")), true);
  gateway->send(message_frame(4, "more chatter"));
  gateway->send(message_frame(5, "wanted"));
  ASSERT_TRUE(choosy.wait_for(2));
  ASSERT_TRUE(other.wait_for(2));
  ASSERT_TRUE(looked_at.wait_for(6));  // "wanted" is looked at once: its first yes settles it
  std::lock_guard lock(looked_at.mutex);
  EXPECT_EQ(looked_at.contents,
            (std::vector<std::string>{"chatter", "chatter", "wanted", "more chatter", "more chatter", "wanted"}));
  std::lock_guard choosy_lock(choosy.mutex);
  EXPECT_EQ(choosy.contents, (std::vector<std::string>{"wanted", "wanted"}));
  std::lock_guard other_lock(other.mutex);
  EXPECT_EQ(other.contents, (std::vector<std::string>{"wanted", "wanted"}));
}

TEST_F(GatewayTest, BadFramesAreLoggedAndTheConnectionGoesOn) {
  start();
  ASSERT_TRUE(session->open());
  FdCapture stderr_capture(2);
  gateway->send("not json");
  gateway->send("plain text in a binary frame", true);
  gateway->send(
      "{\"op\":0,\"s\":2,\"t\":\"MESSAGE_CREATE\",\"d\":{\"channel_id\":\"c1\",\"content\":\"kept\","
      "\"mentions\":5}}");
  ASSERT_TRUE(inbox.wait_for(1));
  std::string log = stderr_capture.finish();
  EXPECT_NE(log.find("[DC0] gateway.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find("() error decoding websocket message, "), std::string::npos) << log;
  EXPECT_NE(log.find("() error uncompressing websocket message, "), std::string::npos) << log;
  EXPECT_NE(log.find("() error unmarshalling MESSAGE_CREATE event, "), std::string::npos) << log;
  std::lock_guard lock(inbox.mutex);
  EXPECT_EQ(inbox.contents, std::vector<std::string>{"kept"});
}

TEST_F(GatewayTest, ReconnectsWithResumeAndDoesNotResendTheStatus) {
  struct Case {
    const char* name;
    std::function<void(FakeGateway&)> cut;
  };
  const Case cases[] = {
      {"reconnect request", [](FakeGateway& g) { g.send("{\"op\":7,\"s\":null,\"t\":null,\"d\":null}"); }},
      {"dropped connection", [](FakeGateway& g) { g.drop(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    ASSERT_TRUE(session->open());
    ASSERT_TRUE(session->update_status(0, "with #pel-q"));
    ASSERT_TRUE(wait_received(0, status_payload(0, "with #pel-q")));
    c.cut(*gateway);
    ASSERT_TRUE(wait_connections(2));
    EXPECT_TRUE(wait_received(1, resume_payload("Bot secret", "sess-1", 1)));
    // Events flow again on the new connection.
    gateway->send(message_frame(3, "after"));
    ASSERT_TRUE(inbox.wait_for(1));
    Connections seen = gateway->snapshot();
    EXPECT_EQ(FakeGateway::count_op(seen[1], 3), 0);
    EXPECT_EQ(FakeGateway::count_op(seen[1], 2), 0);
    TearDown();
    inbox.contents.clear();
  }
}

// The event that follows identify is handled as every later one: a reconnect request there
// reconnects, and one that does not decode is reported while the opening stands.
TEST_F(GatewayTest, TheFirstEventIsHandledAsEveryOther) {
  FakeGateway::Options options;
  options.first_event = "{\"op\":7,\"s\":null,\"t\":null,\"d\":null}";
  start(options);
  ASSERT_TRUE(session->open());
  // That connection never got its READY, so it counts as a failed attempt: one second first.
  ASSERT_TRUE(wait_held(1s));
  advance(1s);
  ASSERT_TRUE(wait_connections(2));
  EXPECT_TRUE(gateway->wait([](const Connections& c) { return c[0].ended && FakeGateway::count_op(c[1], 2) == 1; }));
  gateway->send(message_frame(2, "after"));
  EXPECT_TRUE(inbox.wait_for(1));
  TearDown();
  inbox.contents.clear();

  options.first_event = "not json";
  start(options);
  FdCapture stderr_capture(2);
  ASSERT_TRUE(session->open());
  gateway->send(message_frame(1, "still here"));
  ASSERT_TRUE(inbox.wait_for(1));
  std::string log = stderr_capture.finish();
  EXPECT_NE(log.find("() error decoding websocket message, "), std::string::npos) << log;
  EXPECT_EQ(gateway->snapshot().size(), 1u);
}

TEST_F(GatewayTest, AnswersHeartbeatRequestsAndInvalidSessions) {
  start({.heartbeat_ms = 60000,
         .ack = true,
         .first_frame = {},
         .refuse_connections = 0,
         .first_event = {},
         .resume_gateway_url = {}});
  ASSERT_TRUE(session->open());
  ASSERT_TRUE(wait_received(0, heartbeat_payload(1)));
  gateway->send("{\"op\":1,\"s\":null,\"t\":null,\"d\":null}");
  EXPECT_TRUE(gateway->wait([](const Connections& c) { return FakeGateway::count_op(c[0], 1) >= 2; }));
  gateway->send("{\"op\":9,\"s\":null,\"t\":null,\"d\":false}");
  EXPECT_TRUE(gateway->wait([](const Connections& c) { return FakeGateway::count_op(c[0], 2) >= 2; }));
}

// Each beat is judged as it goes: unacknowledged for five periods is still alive, for more than
// five the connection is taken for dead and resumed on a new one.
TEST_F(GatewayTest, NoAckForMoreThanFivePeriodsReconnects) {
  start({.heartbeat_ms = 1000,
         .ack = false,
         .first_frame = {},
         .refuse_connections = 0,
         .first_event = {},
         .resume_gateway_url = {}});
  FdCapture stderr_capture(2);
  ASSERT_TRUE(session->open());
  for (int beats = 1; beats <= 6; ++beats) {
    SCOPED_TRACE(beats);
    ASSERT_TRUE(wait_held(1s));
    ASSERT_TRUE(gateway->wait([beats](const Connections& c) { return FakeGateway::count_op(c[0], 1) == beats; }));
    ASSERT_EQ(gateway->snapshot().size(), 1u);
    advance(1s);
  }
  // The seventh beat, six periods after the hello, finds the ack overdue.
  ASSERT_TRUE(wait_connections(2));
  EXPECT_TRUE(wait_received(1, resume_payload("Bot secret", "sess-1", 1)));
  EXPECT_EQ(FakeGateway::count_op(gateway->snapshot()[0], 1), 7);
  ASSERT_TRUE(close_session());
  std::string log = stderr_capture.finish();
  EXPECT_NE(log.find("heartbeat_loop() haven't gotten a heartbeat ACK in 6s, triggering a reconnection\n"),
            std::string::npos)
      << log;
}

TEST_F(GatewayTest, AFailedReconnectionIsLoggedForgetsTheAddressAndIsRetried) {
  start();
  ASSERT_TRUE(session->open());
  FdCapture stderr_capture(2);
  gateway->refuse_next(1);
  gateway->drop();
  ASSERT_TRUE(wait_held(1s));  // after the refused attempt
  advance(1s);
  ASSERT_TRUE(wait_connections(2));
  EXPECT_TRUE(wait_received(1, resume_payload("Bot secret", "sess-1", 1)));
  ASSERT_TRUE(close_session());
  std::string log = stderr_capture.finish();
  EXPECT_NE(log.find("reconnect() error reconnecting to gateway, "), std::string::npos) << log;
  EXPECT_EQ(lookups->count.load(), 2);
}

// Failed openings in a row wait 1, 2, 4 s on the clock before the next attempt. A connection
// that got its RESUMED starts the count over: its loss is resumed at once, and the next failure
// waits 1 s again.
TEST_F(GatewayTest, FailedOpeningsBackOffDoublingAndAWorkingConnectionStartsOver) {
  start();
  ASSERT_TRUE(session->open());
  gateway->refuse_next(3);
  gateway->drop();
  for (Duration wait : {Duration(1s), Duration(2s), Duration(4s)}) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
    ASSERT_TRUE(wait_held(wait));
    advance(wait - 1ms);
    EXPECT_EQ(next_held(), Duration(1ms));  // not yet
    EXPECT_EQ(gateway->snapshot().size(), 1u);
    advance(1ms);
  }
  auto beating = [](std::size_t connection) {
    return [connection](const Connections& c) {
      return c.size() > connection && FakeGateway::count_op(c[connection], 1) >= 1;
    };
  };
  // The heartbeat starts once the opening has read the RESUMED: the connection works.
  ASSERT_TRUE(gateway->wait(beating(1)));
  EXPECT_EQ(FakeGateway::count_op(gateway->snapshot()[1], 6), 1);

  // Lost now, it is resumed without any wait: the clock stays where it is.
  const Duration before = clock->elapsed();
  gateway->drop();
  ASSERT_TRUE(gateway->wait(beating(2)));
  EXPECT_EQ(clock->elapsed(), before);

  gateway->refuse_next(1);
  gateway->drop();
  ASSERT_TRUE(wait_held(1s));
  advance(1s);
  EXPECT_TRUE(gateway->wait(beating(3)));
}

// A closing that comes while a reconnection waits out its back-off ends that wait at once:
// nothing is left waiting on the clock, and no attempt follows when the time would have come.
TEST_F(GatewayTest, AClosingDuringTheBackOffEndsIt) {
  start();
  ASSERT_TRUE(session->open());
  gateway->refuse_next(1);
  gateway->drop();
  ASSERT_TRUE(wait_held(1s));
  const Duration before = clock->elapsed();
  ASSERT_TRUE(session->close());
  EXPECT_TRUE(eventually([&] { return on_loop([&] { return clock->held(); }) == 0u; }, 2s));
  EXPECT_EQ(clock->elapsed(), before);
  advance(1s);
  EXPECT_EQ(gateway->snapshot().size(), 1u);
}

// The program's closing sends its close frame, then waits one second on the clock before it
// shuts the TCP connection and returns.
TEST_F(GatewayTest, TheClosingPausesASecondAfterItsCloseFrame) {
  start();
  ASSERT_TRUE(session->open());
  auto closed = std::async(std::launch::async, [this] { return session->close(); });
  ASSERT_TRUE(gateway->wait([](const Connections& c) { return c[0].close_code == 1000; }));
  ASSERT_TRUE(wait_held(kClosingPause));
  advance(kClosingPause - 1ms);
  EXPECT_EQ(closed.wait_for(20ms), std::future_status::timeout);
  advance(1ms);
  ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(closed.get());
}

TEST_F(GatewayTest, OpeningFailsWithoutAHello) {
  start({.heartbeat_ms = 45000,
         .ack = true,
         .first_frame = "{\"op\":11,\"s\":null,\"t\":null,\"d\":null}",
         .refuse_connections = 0,
         .first_event = {},
         .resume_gateway_url = {}});
  auto opened = session->open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text, "expecting Op 10, got Op 11 instead");
  EXPECT_TRUE(gateway->wait([](const Connections& c) { return c.size() == 1 && c[0].ended; }));
  auto status = session->update_status(0, "x");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text, "no websocket connection exists");
}

// A period past an hour, or one that no millisecond count holds, is refused like 0 is: beats
// and the overdue check are never computed from it.
TEST_F(GatewayTest, AHelloPeriodOutsideMillisecondsToAnHourFailsTheOpening) {
  struct Case {
    std::string interval;
    bool opens;
  };
  const Case cases[] = {
      {"1", true},
      {"3600000", true},
      {"3600000.5", false},
      {"3600001", false},
      {"1e13", false},
      {"9e18", false},
      {"9223372036854775807", false},
      {"1e300", false},
      {"0", false},
      {"-41250", false},
      {"0.5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    start({.heartbeat_ms = 45000,
           .ack = true,
           .first_frame = R"({"op":10,"s":null,"t":null,"d":{"heartbeat_interval":)" + c.interval + "}}",
           .refuse_connections = 0,
           .first_event = {},
           .resume_gateway_url = {}});
    auto opened = session->open();
    EXPECT_EQ(opened.has_value(), c.opens);
    if (!c.opens && !opened) {
      EXPECT_EQ(opened.error().text, "hello with a bad \"heartbeat_interval\"");
    }
    TearDown();
  }
}

TEST_F(GatewayTest, AnUnreachableGatewayFailsTheOpeningAndIsAskedForAgain) {
  start();
  lookups->url = "ws://127.0.0.1:1";  // nothing listens there
  auto opened = session->open();
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().text.empty());
  lookups->url = gateway->url();
  ASSERT_TRUE(session->open());
  EXPECT_EQ(lookups->count.load(), 2);
}

std::vector<std::string> frames_with_op(const FakeGateway::Connection& connection, int op) {
  std::vector<std::string> out;
  for (const auto& text : connection.received) {
    if (FakeGateway::op_of(text) == op) out.push_back(text);
  }
  return out;
}

// A new session (op 9 then a fresh identify) is told the program's status again, the same frame;
// in version 6 on the same connection, in 10 on a new one.
TEST_F(GatewayTest, EachNewSessionIsToldTheStatusAgain) {
  for (ApiVersion version : {ApiVersion::k6, ApiVersion::k10}) {
    SCOPED_TRACE(version == ApiVersion::k6 ? "v6" : "v10");
    start({}, version);
    ASSERT_TRUE(session->open());
    ASSERT_TRUE(session->update_status(0, "with #pel-q"));
    const std::string status = status_payload(0, "with #pel-q", version);
    ASSERT_TRUE(wait_received(0, status));
    gateway->send(R"({"op":9,"s":null,"t":null,"d":false})");
    const std::size_t renewed = version == ApiVersion::k6 ? 0 : 1;
    ASSERT_TRUE(advance_until([&](const Connections& c) {
      return c.size() > renewed && frames_with_op(c[renewed], 3).size() == (renewed == 0 ? 2u : 1u);
    }));
    Connections seen = gateway->snapshot();
    EXPECT_EQ(FakeGateway::count_op(seen[renewed], 2), renewed == 0 ? 2 : 1);
    for (const std::string& sent : frames_with_op(seen[renewed], 3)) EXPECT_EQ(sent, status);
    TearDown();
  }
}

// Version 10: an invalid session that can be resumed is resumed at once on a new connection; one
// that cannot, and a close with 4007 or 4009, are followed by an identify on a new connection
// after a random 1 to 5 s. Version 6 resumes after either close as before.
TEST_F(GatewayTest, WhatEndsASessionAndWhatResumesIt) {
  struct Case {
    const char* name;
    ApiVersion version;
    std::function<void(FakeGateway&)> cut;
    bool identifies;
  };
  auto op9 = [](bool d) {
    return [d](FakeGateway& g) {
      g.send(std::string(R"({"op":9,"s":null,"t":null,"d":)") + (d ? "true" : "false") + "}");
    };
  };
  auto closed = [](int code) { return [code](FakeGateway& g) { g.close_with(code); }; };
  const Case cases[] = {
      {"v10 op 9 true", ApiVersion::k10, op9(true), false},     {"v10 op 9 false", ApiVersion::k10, op9(false), true},
      {"v10 close 4007", ApiVersion::k10, closed(4007), true},  {"v10 close 4009", ApiVersion::k10, closed(4009), true},
      {"v10 close 4000", ApiVersion::k10, closed(4000), false}, {"v6 close 4007", ApiVersion::k6, closed(4007), false},
      {"v6 close 4009", ApiVersion::k6, closed(4009), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start({}, c.version);
    ASSERT_TRUE(session->open());
    ASSERT_TRUE(wait_received(0, heartbeat_payload(1)));
    // Past the identify's own pace, so only the session's rules decide when the next comes.
    advance(10s);
    c.cut(*gateway);
    std::optional<Duration> took = advance_until([](const Connections& c) {
      return c.size() == 2 && FakeGateway::count_op(c[1], 2) + FakeGateway::count_op(c[1], 6) == 1;
    });
    ASSERT_TRUE(took);
    Connections seen = gateway->snapshot();
    EXPECT_EQ(FakeGateway::count_op(seen[1], 2), c.identifies ? 1 : 0);
    EXPECT_EQ(FakeGateway::count_op(seen[1], 6), c.identifies ? 0 : 1);
    if (c.identifies) {
      EXPECT_GE(*took, Duration(1s));
      EXPECT_LE(*took, Duration(5s));
    } else {
      EXPECT_EQ(*took, Duration(0s));
      EXPECT_TRUE(wait_received(1, resume_payload("Bot secret", "sess-1", 1)));
    }
    // The bot's own drop sends no close frame: 1000 or 1001 would end the session at Discord.
    EXPECT_TRUE(gateway->wait([](const Connections& c) { return c[0].ended; }));
    EXPECT_NE(gateway->snapshot()[0].close_code, 1000);
    EXPECT_NE(gateway->snapshot()[0].close_code, 1001);
    TearDown();
  }
}

// Version 10: a new session follows the last identify no sooner than 5 s, however short the
// random wait after the session's end.
TEST_F(GatewayTest, Version10IdentifiesAtMostOncePerFiveSeconds) {
  start({}, ApiVersion::k10);
  ASSERT_TRUE(session->open());
  // Ended at once: the new session's random wait (5 s at most) ends before the identify's turn,
  // 5 s after the first identify, whatever it drew.
  gateway->send(R"({"op":9,"s":null,"t":null,"d":false})");
  std::optional<Duration> took =
      advance_until([](const Connections& c) { return c.size() == 2 && FakeGateway::count_op(c[1], 2) == 1; });
  ASSERT_TRUE(took);
  EXPECT_EQ(*took, Duration(5s));
}

// The random wait is spread over the whole range, not a fixed one.
TEST_F(GatewayTest, TheWaitBeforeANewSessionVaries) {
  std::vector<Duration> waits;
  for (int run = 0; run < 4; ++run) {
    start({}, ApiVersion::k10);
    ASSERT_TRUE(session->open());
    advance(10s);
    gateway->close_with(4009);
    ASSERT_TRUE(eventually([&] {
      const auto next = next_held();
      return next && *next >= Duration(1s) && *next <= Duration(5s);
    }));
    waits.push_back(*next_held());
    TearDown();
  }
  EXPECT_NE(std::count(waits.begin(), waits.end(), waits[0]), 4);
}

// Version 10 resumes on READY's resume address (with the query the first address gets), and a
// new session goes back to the first address.
TEST_F(GatewayTest, Version10ResumesOnReadysResumeAddress) {
  FakeGateway resume_gateway({});
  start({.heartbeat_ms = 45000,
         .ack = true,
         .first_frame = {},
         .refuse_connections = 0,
         .first_event = {},
         .resume_gateway_url = resume_gateway.url()},
        ApiVersion::k10);
  ASSERT_TRUE(session->open());
  gateway->drop();
  ASSERT_TRUE(resume_gateway.wait([](const Connections& c) { return c.size() == 1 && !c[0].received.empty(); }));
  Connections resumed = resume_gateway.snapshot();
  EXPECT_EQ(resumed[0].target, "/?v=10&encoding=json");
  EXPECT_EQ(resumed[0].received[0], resume_payload("Bot secret", "sess-1", 1));
  EXPECT_EQ(gateway->snapshot().size(), 1u);

  advance(10s);
  resume_gateway.send(R"({"op":9,"s":null,"t":null,"d":false})");
  ASSERT_TRUE(advance_until([](const Connections& c) { return c.size() == 2 && FakeGateway::count_op(c[1], 2) == 1; }));
  EXPECT_EQ(resume_gateway.snapshot().size(), 1u);
  ASSERT_TRUE(close_session());
}

// Version 10 asks gateway/bot before each new session. With its budget spent it waits
// reset_after (said in the log and the status) before it connects; a closing ends that wait.
TEST_F(GatewayTest, ASpentIdentifyBudgetIsWaitedOut) {
  {
    std::lock_guard lock(lookups->mutex);
    lookups->session_start_limit = R"({"total":1000,"remaining":0,"reset_after":2000,"max_concurrency":1})";
  }
  start({}, ApiVersion::k10);
  FdCapture stderr_capture(2);
  auto opened = std::async(std::launch::async, [this] { return session->open(); });
  ASSERT_TRUE(wait_held(2s));
  advance(2s - 1ms);
  EXPECT_EQ(gateway->snapshot().size(), 0u);
  {
    std::lock_guard lock(lookups->mutex);
    lookups->session_start_limit = R"({"total":1000,"remaining":999,"reset_after":86400000,"max_concurrency":1})";
  }
  advance(1ms);
  ASSERT_EQ(opened.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(opened.get());
  EXPECT_EQ(FakeGateway::count_op(gateway->snapshot()[0], 2), 1);
  EXPECT_EQ(lookups->bot_count.load(), 2);  // asked again once the wait was over
  EXPECT_EQ(lookups->count.load(), 0);
  const std::string log = stderr_capture.finish();
  EXPECT_EQ(count(log, "() Waiting 2 s for Discord's daily identify limit\n"), 1u) << log;
  const std::vector<GatewayStatus> said = seen_statuses();
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said[0].kind, GatewayStatus::Kind::kWaitingForIdentifyLimit);
  EXPECT_EQ(said[0].delay, 2s);
  ASSERT_TRUE(close_session());
  TearDown();

  {
    std::lock_guard lock(lookups->mutex);
    lookups->session_start_limit = R"({"total":1000,"remaining":0,"reset_after":3600000,"max_concurrency":1})";
  }
  start({}, ApiVersion::k10);
  auto waiting = std::async(std::launch::async, [this] { return session->open(); });
  ASSERT_TRUE(wait_held(1h));
  // Without that, the closing would wait for the opening's turn, and the opening for the hour.
  auto closing = std::async(std::launch::async, [this] { return session->close(); });
  ASSERT_EQ(closing.wait_for(10s), std::future_status::ready) << "the closing waits for the identify budget";
  EXPECT_TRUE(closing.get());
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  auto refused = waiting.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "closed while waiting for Discord's daily identify limit");
  EXPECT_EQ(gateway->snapshot().size(), 0u);
}

// The gateway's socket looks its host up through the loop's shared look-ups: a failed look-up
// names its step, and a connect that fails drops the kept addresses, so the next attempt (the
// reconnection's) asks again and finds where the gateway is now.
TEST(GatewaySocketLookUp, AFailedConnectLooksTheHostUpAgain) {
  FakeGateway gateway({});
  auto calls = std::make_shared<std::atomic<int>>(0);
  const unsigned short moved_from = fixtures::closed_port();
  const unsigned short port = gateway.port();
  boost::asio::io_context io;
  http::HttpClientShared shared = http::HttpClientShared::make(
      io.get_executor(), [calls, moved_from, port](const std::string& host, const std::string&) {
        const int call = (*calls)++;
        if (host != "localhost") return base::Result<http::HostResolver::Endpoints>(base::fail("Host not found"));
        return base::Result<http::HostResolver::Endpoints>(
            http::HostResolver::Endpoints{{boost::asio::ip::make_address("127.0.0.1"), call == 0 ? moved_from : port}});
      });
  const http::RequestTarget endpoint{.origin = {.tls = false, .host = "localhost", .port = std::to_string(port)},
                                     .target = "/"};
  const http::RequestTarget nowhere{.origin = {.tls = false, .host = "nowhere.test", .port = "80"}, .target = "/"};
  std::vector<std::string> outcomes;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        for (const http::RequestTarget& to : {endpoint, endpoint, nowhere}) {
          auto socket = co_await GatewaySocket::connect(to, shared, 5s);
          outcomes.push_back(socket ? "connected" : socket.error().text);
        }
      },
      boost::asio::detached);
  io.run();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_THAT(outcomes[0], ::testing::StartsWith("connect localhost:" + std::to_string(port) + ": "));
  EXPECT_EQ(outcomes[1], "connected");
  EXPECT_EQ(outcomes[2], "resolve nowhere.test: Host not found");
  EXPECT_EQ(*calls, 3);
}

// wss goes the way every TLS connection goes: the certificate must name the host. A server whose
// certificate names 127.0.0.1 passes the TLS step under that name (its plain "hi" then fails the
// upgrade) and fails it as untrusted under another.
TEST(GatewaySocketTls, TheServersCertificateMustNameTheHost) {
  fixtures::TempDir dir;
  const std::string pem = (dir.path() / "ca.pem").string();
  fixtures::ThrowAwayCertificate certificate(pem);
  ::setenv("SSL_CERT_FILE", pem.c_str(), 1);  // read when the shared TLS context is made
  fixtures::LocalTlsServer server(certificate);
  boost::asio::io_context io;
  http::HttpClientShared shared =
      http::HttpClientShared::make(io.get_executor(), [](const std::string&, const std::string& port) {
        return base::Result<http::HostResolver::Endpoints>(http::HostResolver::Endpoints{
            {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))}});
      });
  ::unsetenv("SSL_CERT_FILE");
  const std::string url = server.url();  // "https://127.0.0.1:<port>/"
  const std::string port = url.substr(url.rfind(':') + 1, url.size() - url.rfind(':') - 2);
  std::vector<base::Error> outcomes;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        for (const char* host : {"127.0.0.1", "localhost"}) {
          const http::RequestTarget to{.origin = {.tls = true, .host = host, .port = port}, .target = "/"};
          auto socket = co_await GatewaySocket::connect(to, shared, 5s);
          outcomes.push_back(socket ? base::Error{"connected"} : socket.error());
        }
      },
      boost::asio::detached);
  io.run();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_THAT(outcomes[0].text, ::testing::StartsWith("websocket handshake: "));
  EXPECT_THAT(outcomes[1].text, ::testing::StartsWith("tls handshake: "));
  EXPECT_EQ(outcomes[1].kind, base::ErrorKind::kUntrusted);
}

// The gateway on a loop of its own, as the session runs it, with the test's dispatch.
class LoneGateway {
 public:
  LoneGateway(std::shared_ptr<GatewayLookups> lookups, Gateway::Dispatch dispatch)
      : rest_(token_, "http://127.0.0.1:1/api/v6/", gateway_transport(std::move(lookups)), io_.get_executor()),
        gateway_(rest_, shared_, clock_, state_, token_, shard_, std::move(dispatch), nullptr) {
    clock_.hold_sleeps(true);
    thread_ = std::thread([this] { io_.run(); });
  }
  // As the session's end: closes, waits (bounded) until the coroutines noticed, stops the loop.
  ~LoneGateway() {
    base::block_on(io_.get_executor(), [](Gateway& gateway, testing::FakeClock& clock) -> boost::asio::awaitable<void> {
      // From here on the closing's pause passes at once; the heartbeat, stopped by the closing
      // before anything else runs, waits no more.
      clock.hold_sleeps(false);
      (void)co_await gateway.close();
      const auto given_up = std::chrono::steady_clock::now() + 5s;
      boost::asio::steady_timer poll(co_await boost::asio::this_coro::executor);
      while (gateway.running() > 0 && std::chrono::steady_clock::now() < given_up) {
        poll.expires_after(1ms);
        (void)co_await poll.async_wait(base::kAsValues);
      }
    }(gateway_, clock_));
    work_.reset();
    io_.stop();
    thread_.join();
  }

  base::Result<> open() { return base::block_on(io_.get_executor(), gateway_.open()); }

 private:
  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  const std::string token_ = "Bot secret";
  const Shard shard_;
  State state_;
  testing::FakeClock clock_;
  http::HttpClientShared shared_ = http::HttpClientShared::make(io_.get_executor());
  Rest rest_;
  Gateway gateway_;
  std::thread thread_;
};

// The message "boom" makes the dispatch throw: a std::exception, or something else.
struct Throwing {
  const char* name;
  std::function<void()> raise;
  std::string what;
};
const Throwing kThrowings[] = {
    {"std::exception", [] { throw std::runtime_error("dispatch broke"); }, "dispatch broke"},
    {"anything else", [] { throw 7; }, "unknown exception"},
};

class GatewayExceptionTest : public GatewayTest {
 protected:
  void start_lone(const Throwing& throwing, FakeGateway::Options options = {}) {
    gateway = std::make_unique<FakeGateway>(std::move(options));
    lookups->url = gateway->url();
    lone = std::make_unique<LoneGateway>(lookups, [this, raise = throwing.raise](MessageCreate event) {
      if (event.message.content == "boom") raise();
      inbox.take(event);
    });
  }
  void TearDown() override {
    lone.reset();
    GatewayTest::TearDown();
  }

  std::unique_ptr<LoneGateway> lone;
};

TEST_F(GatewayExceptionTest, OneEscapingTheReaderIsLoggedAndReconnectsAsALostConnection) {
  for (const Throwing& throwing : kThrowings) {
    SCOPED_TRACE(throwing.name);
    start_lone(throwing);
    ASSERT_TRUE(lone->open());
    FdCapture stderr_capture(2);
    gateway->send(message_frame(2, "boom"));
    ASSERT_TRUE(wait_connections(2));
    // A resume from the sequence number of the event that threw: it was received before.
    EXPECT_TRUE(wait_received(1, resume_payload("Bot secret", "sess-1", 2)));
    gateway->send(message_frame(4, "after"));
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.contents, std::vector<std::string>{"after"});
    Connections seen = gateway->snapshot();
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].ended);
    EXPECT_EQ(seen[0].close_code, -1);  // dropped without a close frame, so the session resumes
    lone.reset();
    const std::string log = stderr_capture.finish();
    EXPECT_EQ(count(log, "[DC0] gateway.cpp:"), 1u) << log;
    EXPECT_EQ(count(log, "() gateway reader ended by an exception: " + throwing.what + "\n"), 1u) << log;
    TearDown();
    inbox.contents.clear();
  }
}

// An exception in the first event after identify fails that opening like any failure: the
// half-open connection goes, and the next opening finds none in its way.
TEST_F(GatewayExceptionTest, OneInTheOpeningFailsItAndLeavesNoConnectionBehind) {
  FakeGateway::Options options;
  options.first_event = message_frame(1, "boom");
  start_lone(kThrowings[0], options);
  auto opened = lone->open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text, "opening ended by an exception: dispatch broke");
  EXPECT_TRUE(gateway->wait([](const Connections& c) { return c.size() == 1 && c[0].ended; }));
  ASSERT_TRUE(lone->open());
  gateway->send(message_frame(2, "after"));
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(gateway->snapshot().size(), 2u);
}

}  // namespace
}  // namespace discord
