// The count of invalid answers over a sliding ten minutes, on its own and as the rate limiter
// holds every request once it reaches the hold.

#include "discord/rest/invalid_requests.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "discord/rest/ratelimit.hpp"
#include "discord_fake_clock.hpp"
#include "loop_run.hpp"

namespace discord {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

const Clock::TimePoint kStart = Clock::TimePoint(std::chrono::hours(1000));

TEST(InvalidRequests, WarnsOnceAtTheWarningUntilTheCountFallsBelowIt) {
  InvalidRequests invalid;
  int warnings = 0;
  for (std::size_t i = 0; i < InvalidRequests::kWarnAt + 100; ++i) {
    if (invalid.count(kStart + std::chrono::milliseconds(i))) {
      ++warnings;
      EXPECT_EQ(i + 1, InvalidRequests::kWarnAt);
    }
  }
  EXPECT_EQ(warnings, 1);
  // Ten minutes on, all have left the span: the next time the count gets there it warns again.
  const Clock::TimePoint later = kStart + 11min;
  EXPECT_EQ(invalid.within(later), 0u);
  for (std::size_t i = 0; i < InvalidRequests::kWarnAt; ++i) warnings += invalid.count(later);
  EXPECT_EQ(warnings, 2);
}

TEST(InvalidRequests, HoldsFromTheHoldUntilTheOldestLeaveTheSpan) {
  InvalidRequests invalid;
  // One a millisecond: the first at kStart.
  for (std::size_t i = 0; i + 1 < InvalidRequests::kHoldAt; ++i) {
    invalid.count(kStart + std::chrono::milliseconds(i));
  }
  const Clock::TimePoint now = kStart + 9s;
  EXPECT_EQ(invalid.hold_until(now), now);  // one below the hold
  invalid.count(now);
  EXPECT_EQ(invalid.within(now), InvalidRequests::kHoldAt);
  // Below it once the first has left the span, ten minutes after it came.
  EXPECT_EQ(invalid.hold_until(now), kStart + 10min);
  EXPECT_EQ(invalid.hold_until(kStart + 10min), kStart + 10min);
  EXPECT_EQ(invalid.within(kStart + 10min), InvalidRequests::kHoldAt - 1);
  // Three more: the hold lasts until three more of the oldest are gone.
  for (int i = 0; i < 3; ++i) invalid.count(kStart + 10min);
  EXPECT_EQ(invalid.hold_until(kStart + 10min), kStart + 10min + 3ms);
}

TEST(InvalidRequests, TheRateLimiterHoldsEveryRequestAtTheHold) {
  boost::asio::io_context io{1};
  FakeClock clock;
  RateLimiter limiter(clock);
  for (std::size_t i = 0; i < InvalidRequests::kHoldAt; ++i) {
    limiter.count_invalid();
    clock.advance(1ms);
  }
  const FakeClock::Duration held_from = clock.elapsed();
  for (Pacing pacing : {Pacing::kGlobal, Pacing::kExempt}) {
    RateLimiter::Ticket ticket =
        fixtures::run_to_end(io, limiter.acquire("https://discord.com/api/v6/channels/1", pacing));
    limiter.release(std::move(ticket), {});
  }
  // Both waited until the first answer left the span, ten minutes after it.
  EXPECT_EQ(clock.elapsed(), 10min);
  EXPECT_GT(clock.elapsed(), held_from);
}

}  // namespace
}  // namespace discord
