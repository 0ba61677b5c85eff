// The bot under systemd: the notifications from start-up to the closing, as the service manager's
// socket receives them, against a local gateway that drops the connection once.

#include "service.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <string>

#include "discord/session.hpp"
#include "discord_fake_gateway.hpp"
#include "fake_transport.hpp"
#include "http/http.hpp"
#include "notify_socket.hpp"
#include "temp_dir.hpp"

namespace {

std::unique_ptr<http::HttpTransport> gateway_transport(std::string url) {
  return std::make_unique<fixtures::FakeTransport>(
      [url = std::move(url)](const http::HttpRequest& request) { return fixtures::gateway_answer(request, url); });
}

using namespace std::chrono_literals;

// Answers GET gateway with the fake gateway's address, everything else with 404.

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager.bound());
    ::setenv("NOTIFY_SOCKET", manager.name().c_str(), 1);
    session = std::make_unique<discord::Session>(gateway_transport(gateway.url()), "http://127.0.0.1:1/api/v6/");
    session->token = "Bot secret";
    session->shard = discord::Shard{0, 1};
  }
  void TearDown() override {
    session.reset();
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ::unsetenv("WATCHDOG_PID");
  }

  fixtures::TempDir dir;
  NotifySocket manager{(dir.path() / "notify").string()};
  FakeGateway gateway{FakeGateway::Options{}};
  std::unique_ptr<discord::Session> session;
};

TEST_F(ServiceTest, StartUpReadinessReconnectionsAndTheClosingReachTheManagerInOrder) {
  tovrin::supervise(*session);
  tovrin::notify_connecting();
  ASSERT_TRUE(session->open());
  tovrin::notify_ready(*session);
  EXPECT_EQ(manager.receive(), "STATUS=Connecting to Discord");
  EXPECT_EQ(manager.receive(), "STATUS=Connected as tovrin, shard 0 of 1");
  EXPECT_EQ(manager.receive(), "READY=1\nSTATUS=Connected as tovrin, shard 0 of 1");

  // Lost with 4000 after its READY: resumed at once; the first attempt is refused, so the next
  // waits a second.
  gateway.refuse_next(1);
  gateway.close_with(4000);
  EXPECT_EQ(manager.receive(), "STATUS=Reconnecting after close code 4000, next attempt in 0s");
  EXPECT_EQ(manager.receive(), "STATUS=Reconnecting after a lost connection, next attempt in 1s");
  EXPECT_EQ(manager.receive(), "STATUS=Connected as tovrin, shard 0 of 1");

  tovrin::notify_stopping();
  (void)session->close();
  EXPECT_EQ(manager.receive(), "STOPPING=1\nSTATUS=Closing the connection");
  EXPECT_EQ(manager.receive(200), std::nullopt);
}

TEST_F(ServiceTest, TheWatchdogIsFedFromTheLoopAtHalfItsPeriodAndOnlyWhenAsked) {
  struct Case {
    const char* usec;
    const char* pid;
    bool fed;
  };
  const std::string self = std::to_string(::getpid());
  const Case cases[] = {
      {"200000", nullptr, true}, {"200000", self.c_str(), true}, {"200000", "1", false}, {nullptr, nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.usec ? c.usec : "-") + " " + (c.pid ? c.pid : "-"));
    if (c.usec)
      ::setenv("WATCHDOG_USEC", c.usec, 1);
    else
      ::unsetenv("WATCHDOG_USEC");
    if (c.pid)
      ::setenv("WATCHDOG_PID", c.pid, 1);
    else
      ::unsetenv("WATCHDOG_PID");
    session = std::make_unique<discord::Session>(gateway_transport(gateway.url()), "http://127.0.0.1:1/api/v6/");
    tovrin::supervise(*session);
    if (!c.fed) {
      EXPECT_EQ(manager.receive(300), std::nullopt);
      continue;
    }
    // One at once, then one every 100 ms while the loop turns.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(manager.receive(), "WATCHDOG=1");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    // A loop that does not turn feeds nothing.
    std::atomic<bool> release{false};
    boost::asio::post(session->executor(), [&release] {
      while (!release) std::this_thread::sleep_for(1ms);
    });
    while (manager.receive(0)) {
    }
    EXPECT_EQ(manager.receive(400), std::nullopt);
    release = true;
    EXPECT_EQ(manager.receive(), "WATCHDOG=1");
    session.reset();
    while (manager.receive(0)) {
    }
  }
}

}  // namespace

namespace {

// Which failed openings no restart mends, by the kinds of what the user fetch and the opening
// said: a refused token, or a close code that no attempt mends.
TEST(OpeningUnmendable, ByTheUserFetchAndTheOpeningsError) {
  using Kind = base::ErrorKind;
  const base::Result<discord::User> fetched = discord::User{};
  const auto refused = [](int status, const char* text) {
    return base::Result<discord::User>(base::fail(text, Kind::kRefused, status));
  };
  const auto closed = [](int code, const char* text) { return base::Error{text, Kind::kPeerClosed, code}; };
  const base::Error no_connect{"connect gateway.test:443: Connection refused", Kind::kRefused};
  struct Case {
    const char* name;
    base::Result<discord::User> me;
    base::Error opening;
    bool unmendable;
  };
  const Case cases[] = {
      {"refused token", refused(401, "HTTP 401 Unauthorized, {\"message\": \"401: Unauthorized\"}"),
       closed(4004, "closed by Discord with 4004 Authentication failed."), true},
      {"refused token, gateway away", refused(401, "HTTP 401 Unauthorized, {}"), no_connect, true},
      {"bad shard", fetched, closed(4010, "closed by Discord with 4010 Invalid shard."), true},
      {"intents", fetched, closed(4014, "closed by Discord with 4014 Disallowed intent(s)."), true},
      {"4015 is not final", fetched, closed(4015, "closed by Discord with 4015"), false},
      {"session timed out", fetched, closed(4009, "closed by Discord with 4009 Session timed out."), false},
      {"no code", fetched, closed(0, "closed by Discord"), false},
      {"network away", base::fail("dial tcp: connection refused", Kind::kRefused), no_connect, false},
      {"Discord down", refused(502, "HTTP 502 Bad Gateway, "),
       base::Error{"HTTP 502 Bad Gateway, ", Kind::kRefused, 502}, false},
      {"forbidden is no 401", refused(403, "HTTP 403 Forbidden, {}"), base::Error{"expecting Op 10, got Op 0 instead"},
       false},
      {"40040 is no code of Discord's", fetched, closed(40040, "closed by Discord with 40040"), false},
      // The words alone decide nothing.
      {"a 401's words, another kind", base::fail("HTTP 401 Unauthorized, {}"), no_connect, false},
      {"a final close's words, another kind", fetched,
       base::Error{"closed by Discord with 4004 Authentication failed."}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tovrin::opening_unmendable(c.me, c.opening), c.unmendable) << c.name;
  }
}

TEST(UnmendableStatus, ItsOwnUnderAServiceManagerTheUsualElsewhere) {
  struct Case {
    const char* socket;  // null: unset
    int usual, status;
  };
  const Case cases[] = {
      {"/run/systemd/notify", 0, tovrin::kUnmendableStatus},
      {"@abstract", 1, tovrin::kUnmendableStatus},
      {"", 0, 0},
      {nullptr, 0, 0},
      {nullptr, 1, 1},
  };
  for (const Case& c : cases) {
    if (c.socket != nullptr) {
      ::setenv("NOTIFY_SOCKET", c.socket, 1);
    } else {
      ::unsetenv("NOTIFY_SOCKET");
    }
    EXPECT_EQ(tovrin::unmendable_status(c.usual), c.status) << (c.socket ? c.socket : "unset") << " " << c.usual;
  }
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_NE(tovrin::kUnmendableStatus, 1) << "a restart would follow";
  EXPECT_NE(tovrin::kUnmendableStatus, 0);
}

}  // namespace
