// The gateway's timing rules: the duration texts of its logs, the reconnection back-off and when
// a missing acknowledgement means a dead connection.

#include "discord/gateway/heartbeat.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace discord {
namespace {

using namespace std::chrono_literals;

TEST(DurationText, WritesUnitLetters) {
  struct Case {
    std::chrono::nanoseconds duration;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0ns, "0s"},          {1ns, "1ns"},           {999ns, "999ns"}, {1500ns, "1.5\xC2\xB5s"},
      {250ms, "250ms"},     {1ms + 500us, "1.5ms"}, {1s, "1s"},       {41250ms, "41.25s"},
      {72500ms, "1m12.5s"}, {60s, "1m0s"},          {1h, "1h0m0s"},   {3723s + 1ns, "1h2m3.000000001s"},
      {-1500ms, "-1.5s"},
  };
  for (const Case& c : cases) EXPECT_EQ(duration_text(c.duration), c.text) << c.duration.count();
}

TEST(ReconnectDelay, DoublesFromOneSecondUpToTenMinutes) {
  std::vector<long> delays;
  for (int failures = 1; failures <= 13; ++failures) delays.push_back(reconnect_delay(failures).count());
  EXPECT_EQ(delays, (std::vector<long>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 600, 600, 600}));
  EXPECT_EQ(reconnect_delay(1000).count(), 600);
}

TEST(AckOverdue, OnlyPastFivePeriods) {
  EXPECT_FALSE(ack_overdue(0ns, 41250ms));
  EXPECT_FALSE(ack_overdue(5 * 41250ms, 41250ms));
  EXPECT_TRUE(ack_overdue(5 * 41250ms + 1ns, 41250ms));
  EXPECT_FALSE(ack_overdue(5 * kLongestHeartbeatPeriod, kLongestHeartbeatPeriod));
  EXPECT_TRUE(ack_overdue(5 * kLongestHeartbeatPeriod + 1ns, kLongestHeartbeatPeriod));
  // Periods whose five-fold overflows a nanosecond count are never overdue, not at once.
  for (auto period : {std::chrono::milliseconds(10'000'000'000'000), std::chrono::milliseconds::max()}) {
    EXPECT_FALSE(ack_overdue(300us, period)) << period.count();
    EXPECT_FALSE(ack_overdue(std::chrono::nanoseconds::max(), period)) << period.count();
  }
}

}  // namespace
}  // namespace discord
