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
