// When a new gateway session may start: the random wait's range, the wait a spent identify
// budget asks for, whole seconds rounded up, and the identify's pace per shard.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "discord/gateway/identify_pace.hpp"

namespace discord {
namespace {

using namespace std::chrono_literals;

TEST(NewSessionWait, EveryNumberFallsBetweenOneAndFiveSeconds) {
  for (std::uint32_t random : {0u, 1u, 3999u, 4000u, 4001u, 123456789u, std::numeric_limits<std::uint32_t>::max()}) {
    SCOPED_TRACE(random);
    const auto wait = new_session_wait(random);
    EXPECT_GE(wait, 1s);
    EXPECT_LE(wait, 5s);
  }
  EXPECT_EQ(new_session_wait(0), 1s);
  EXPECT_EQ(new_session_wait(4000), 5s);
}

TEST(IdentifyLimitWait, OnlyASpentBudgetWaitsAndNeverLessThanASecond) {
  struct Case {
    int remaining;
    std::int64_t reset_after;
    std::optional<std::chrono::milliseconds> wait;
  };
  const Case cases[] = {
      {1, 5000, std::nullopt}, {999, 0, std::nullopt}, {0, 2000, 2000ms},  {0, 86400000, 86400000ms},
      {0, 0, 1000ms},          {0, -5, 1000ms},        {-1, 2500, 2500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remaining);
    SCOPED_TRACE(c.reset_after);
    EXPECT_EQ(identify_limit_wait({.total = 1000, .remaining = c.remaining, .reset_after = c.reset_after}), c.wait);
  }
}

TEST(WholeSeconds, RoundsUp) {
  EXPECT_EQ(whole_seconds(2000ms), 2s);
  EXPECT_EQ(whole_seconds(1999ms), 2s);
  EXPECT_EQ(whole_seconds(2001ms), 3s);
  EXPECT_EQ(whole_seconds(0ms), 0s);
}

// Shards started together: within each rate-limit key (ID % max_concurrency) one per interval.
// After its first, a process identifies at most once per interval.
TEST(IdentifyPace, ShardsOfOneKeyGoAnIntervalApartAndEachProcessAtMostOncePerInterval) {
  const Clock::TimePoint start{};
  struct Case {
    int shard;
    int max_concurrency;
    std::chrono::seconds first;
  };
  const Case cases[] = {
      {0, 1, 0s}, {1, 1, 5s}, {3, 1, 15s}, {0, 16, 0s}, {15, 16, 0s}, {16, 16, 5s}, {33, 16, 10s}, {2, 0, 10s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shard);
    SCOPED_TRACE(c.max_concurrency);
    IdentifyPace pace;
    const Shard shard{.id = c.shard, .count = 64};
    EXPECT_EQ(pace.next(start, shard, c.max_concurrency), start + c.first);
    // Asked again later, the first slot still counts from the first try.
    EXPECT_EQ(pace.next(start + 1s, shard, c.max_concurrency), std::max(start + 1s, start + c.first));
  }
  IdentifyPace pace;
  pace.identified(start + 7s);
  EXPECT_EQ(pace.next(start + 8s, {}, 1), start + 12s);
  EXPECT_EQ(pace.next(start + 20s, {}, 1), start + 20s);
}

}  // namespace
}  // namespace discord
