// The real clock's ClockTimer: a wait ends at its deadline or at a cancel, whichever comes first,
// and a cancel reaches only the wait pending at that moment. The fake clock's, held or not, the
// same way.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "discord/clock.hpp"
#include "discord_fake_clock.hpp"
#include "loop_run.hpp"

namespace discord {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Runs `io` until `wait` is over (real timers, so run, not poll) and gives its result.
base::Result<> run_wait(asio::io_context& io, asio::awaitable<base::Result<>> wait) {
  std::optional<base::Result<>> result;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result = co_await std::move(wait); }, asio::detached);
  io.restart();
  io.run();
  return result.value();
}

// Yields to the loop once, so what was posted before runs first.
asio::awaitable<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

TEST(ClockTimer, OnTheRealClockAWaitEndsAtItsDeadlineOrAtACancel) {
  asio::io_context io;
  ClockTimer timer(real_clock());
  // A short wait runs out by itself.
  EXPECT_TRUE(run_wait(io, timer.wait_for(1ms)));

  // A long wait ends as soon as another coroutine cancels it.
  asio::co_spawn(
      io,
      [&timer]() -> asio::awaitable<void> {
        co_await yield();
        timer.cancel();
      },
      asio::detached);
  const auto began = std::chrono::steady_clock::now();
  const base::Result<> cut = run_wait(io, timer.wait_for(10s));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().is(base::ErrorKind::kCancelled));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);

  // A cancel with no wait pending is lost: the next wait runs to its deadline.
  timer.cancel();
  EXPECT_TRUE(run_wait(io, timer.wait_for(1ms)));
}

TEST(ClockTimer, ADroppedWaitLeavesNothingForACancelToReach) {
  auto io = std::make_unique<asio::io_context>();
  ClockTimer timer(real_clock());
  asio::co_spawn(
      *io, [&timer]() -> asio::awaitable<void> { (void)co_await timer.wait_for(1h); }, asio::detached);
  fixtures::run_ready(*io);
  io.reset();  // the waiting coroutine goes with its loop
  timer.cancel();
}

TEST(ClockTimer, OnTheFakeClockAHeldWaitEndsAtAdvanceOrAtACancel) {
  asio::io_context io;
  testing::FakeClock clock;
  ClockTimer timer(clock);
  // Not held: the time jumps to the deadline.
  EXPECT_TRUE(fixtures::run_to_end(io, timer.wait_for(5s)));
  EXPECT_EQ(clock.elapsed(), 5s);

  clock.hold_sleeps(true);
  struct Case {
    const char* name;
    bool cancel;
  };
  for (const Case c : {Case{"advanced", false}, Case{"cancelled", true}}) {
    SCOPED_TRACE(c.name);
    std::optional<bool> reached;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          const base::Result<> waited = co_await timer.wait_for(3s);
          reached = waited.has_value();
          if (!waited) {
            EXPECT_TRUE(waited.error().is(base::ErrorKind::kCancelled));
          }
        },
        asio::detached);
    fixtures::run_ready(io);
    EXPECT_EQ(clock.held(), 1u);
    EXPECT_EQ(clock.next_held(), std::optional<testing::FakeClock::Duration>(3s));
    if (c.cancel) {
      timer.cancel();
    } else {
      clock.advance(2s);
      fixtures::run_ready(io);
      EXPECT_FALSE(reached);
      clock.advance(1s);
    }
    fixtures::run_ready(io);
    EXPECT_EQ(reached, std::optional<bool>(!c.cancel));
    EXPECT_EQ(clock.held(), 0u);
  }
}

// A wait Discord asks for becomes the clock's duration; what is no wait is none, and a figure
// beyond a day (the largest double included) is a day, not an overflow.
TEST(WaitOfSeconds, KeepsASaneWaitAndClampsTheRest) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kMax = std::numeric_limits<double>::max();
  const struct {
    double seconds;
    Clock::TimePoint::duration want;
  } cases[] = {
      {0.25, 250ms}, {3, 3s},  {86399.5, 86399500ms}, {86400, 24h}, {86401, 24h}, {1e12, 24h}, {kMax, 24h}, {kInf, 24h},
      {0, 0s},       {-5, 0s}, {-kInf, 0s},           {kNaN, 0s},
  };
  for (const auto& c : cases) EXPECT_EQ(wait_of_seconds(c.seconds), c.want) << c.seconds;
}

}  // namespace
}  // namespace discord
