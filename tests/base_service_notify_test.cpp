// Notifications to the service manager: one datagram per call to the socket $NOTIFY_SOCKET
// names (a path or an abstract name), nothing without it, and the watchdog's interval.

#include "base/service_notify.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "notify_socket.hpp"
#include "temp_dir.hpp"

namespace {

using fixtures::TempDir;

using namespace std::chrono_literals;

TEST(ServiceNotify, SendsEachStateAsOneDatagramToAPathOrAnAbstractSocket) {
  TempDir dir;
  const std::string abstract = "@tovrin-notify-test-" + std::to_string(::getpid());
  for (const std::string& name : {(dir.path() / "notify").string(), abstract}) {
    SCOPED_TRACE(name);
    NotifySocket manager(name);
    ASSERT_TRUE(manager.bound());
    ASSERT_EQ(::setenv("NOTIFY_SOCKET", name.c_str(), 1), 0);
    ASSERT_TRUE(base::notify_service("STATUS=Connecting to Discord"));
    ASSERT_TRUE(base::notify_service("READY=1\nSTATUS=Connected as tovrin, shard 0 of 1"));
    EXPECT_EQ(manager.receive(), "STATUS=Connecting to Discord");
    EXPECT_EQ(manager.receive(), "READY=1\nSTATUS=Connected as tovrin, shard 0 of 1");
    EXPECT_EQ(manager.receive(100), std::nullopt);
  }
  ::unsetenv("NOTIFY_SOCKET");
}

TEST(ServiceNotify, NothingIsSentWithoutASocketAndAMissingOneIsAnError) {
  TempDir dir;
  NotifySocket manager((dir.path() / "notify").string());
  ASSERT_TRUE(manager.bound());
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_TRUE(base::notify_service("READY=1"));
  ::setenv("NOTIFY_SOCKET", "", 1);
  EXPECT_TRUE(base::notify_service("READY=1"));
  EXPECT_EQ(manager.receive(100), std::nullopt);

  auto missing = base::notify_service("READY=1", (dir.path() / "nobody").c_str());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "notify socket: No such file or directory");
  auto long_name = base::notify_service("READY=1", std::string(200, 'x').c_str());
  ASSERT_FALSE(long_name);
  EXPECT_EQ(long_name.error().text, "notify socket path too long");
  ::unsetenv("NOTIFY_SOCKET");
}

TEST(ServiceNotify, TheWatchdogIntervalIsHalfThePeriodForThisProcessOnly) {
  struct Case {
    const char* usec;
    const char* pid;
    std::optional<std::chrono::microseconds> interval;
  };
  const Case cases[] = {
      {"20000000", nullptr, 10s}, {"20000000", "4242", 10s}, {"20000000", "", 10s}, {"20000000", "4243", {}},
      {"20000000", "42x", {}},    {nullptr, nullptr, {}},    {"", "4242", {}},      {"0", "4242", {}},
      {"-5", nullptr, {}},        {"1.5", nullptr, {}},      {"1", nullptr, 1us},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.usec ? c.usec : "(unset)") + " " + (c.pid ? c.pid : "(unset)"));
    EXPECT_EQ(base::watchdog_interval(c.usec, c.pid, 4242), c.interval);
  }
}

}  // namespace
