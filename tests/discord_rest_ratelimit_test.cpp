// The rate limiter on a fake clock, on a loop the test steps itself: buckets, their resets, the
// global limit, and the order of the coroutines waiting for a bucket.

#include "discord/rest/ratelimit.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <optional>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "discord/rest/ratelimit_headers.hpp"
#include "discord_fake_clock.hpp"
#include "loop_run.hpp"

namespace discord {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using fixtures::run_ready;
using fixtures::run_to_end;
using testing::FakeClock;

constexpr std::string_view kMessages7 = "https://discord.com/api/v6/channels/7/messages";
constexpr std::string_view kMessages8 = "https://discord.com/api/v6/channels/8/messages";

http::HttpResponse with_headers(http::Headers headers) {
  http::HttpResponse response;
  response.status = 200;
  response.headers = std::move(headers);
  return response;
}

// Goes through the header parser, so the tests state limits as a server would send them.
RateLimitHeaders limits(http::Headers headers) { return parse_rate_limit_headers(with_headers(std::move(headers))); }

// The threads of this process right now.
std::size_t thread_count() {
  // Linux lists one directory here per thread of the process, so counting the entries counts the
  // threads.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

class RateLimiterTest : public ::testing::Test {
 protected:
  // The buckets alone; the tests of the global pace set a rate.
  RateLimiterTest() { limiter_.set_global_rate(0); }
  // One request to `key` whose answer carries `headers`, run to its end.
  void request(std::string_view key, http::Headers headers = {}) {
    run_to_end(io_, one_request(std::string(key), limits(std::move(headers))));
  }
  asio::awaitable<void> one_request(std::string key, RateLimitHeaders answer) {
    limiter_.release(co_await limiter_.acquire(std::move(key)), answer);
  }
  RateLimiter::Ticket take(std::string_view key) { return run_to_end(io_, limiter_.acquire(std::string(key))); }
  double wall_seconds() { return std::chrono::duration<double>(clock_.wall_now().time_since_epoch()).count(); }

  asio::io_context io_{1};
  FakeClock clock_;
  // Declared after the clock it is built on, so it is also destroyed before it.
  RateLimiter limiter_{clock_};
};

TEST_F(RateLimiterTest, FirstRequestGoesAtOnce) {
  request(kMessages7);
  EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(RateLimiterTest, WaitsForTheResetWhenNothingRemains) {
  request(kMessages7, {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset-After", "2.25"}});
  request(kMessages7);
  // "2.25" seconds is one sleep of 2250 ms, made by the second request; the first found no limit.
  EXPECT_EQ(clock_.sleeps(), std::vector<FakeClock::Duration>{2250ms});
  // Past the reset the bucket allows a request again.
  request(kMessages7);
  EXPECT_EQ(clock_.sleeps().size(), 1u);
}

TEST_F(RateLimiterTest, GoesOnWhileRequestsRemain) {
  request(kMessages7, {{"X-RateLimit-Remaining", "4"}, {"X-RateLimit-Reset-After", "5"}});
  request(kMessages7, {{"X-RateLimit-Remaining", "3"}, {"X-RateLimit-Reset-After", "5"}});
  request(kMessages7);
  EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(RateLimiterTest, ResetTimeCountsFromTheServersDate) {
  // The server's clock is a year off ours: only the span between its Date and its Reset counts.
  // "Sat, 15 Jan 2028 08:00:00 GMT" is epoch 1831536000.
  request(kMessages7, {{"X-RateLimit-Remaining", "0"},
                       {"X-RateLimit-Reset", "1831536003.5"},
                       {"Date", "Sat, 15 Jan 2028 08:00:00 GMT"}});
  request(kMessages7);
  // 1831536003.5 - 1831536000 = 3.5 s, whatever our own clock says.
  EXPECT_EQ(clock_.sleeps(), std::vector<FakeClock::Duration>{3500ms});
}

TEST_F(RateLimiterTest, ResetTimeWithoutDateCountsFromOurClock) {
  std::string reset = std::to_string(wall_seconds() + 1.5);
  request(kMessages7, {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", reset}});
  request(kMessages7);
  ASSERT_EQ(clock_.sleeps().size(), 1u);
  // The time went through a string with six decimals and a double, so the span is compared within
  // a millisecond, not exactly.
  EXPECT_NEAR(std::chrono::duration<double>(clock_.sleeps()[0]).count(), 1.5, 1e-3);
}

TEST_F(RateLimiterTest, ResetInThePastDoesNotWait) {
  std::string reset = std::to_string(wall_seconds() - 10);
  // Nothing remains, but the reset lies ten seconds back, so the limit is already over when the
  // next request asks.
  request(kMessages7, {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", reset}});
  request(kMessages7);
  EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(RateLimiterTest, BucketsAreIndependent) {
  request(kMessages7, {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset-After", "30"}});
  request(kMessages8);
  EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(RateLimiterTest, RateLimitedBucketWaitsRetryAfter) {
  // No X-RateLimit-Remaining here: Retry-After alone closes the bucket, and without the global
  // flag it closes this bucket only.
  request(kMessages7, {{"Retry-After", "4"}});
  request(kMessages8);
  EXPECT_TRUE(clock_.sleeps().empty());
  request(kMessages7);
  EXPECT_EQ(clock_.sleeps(), std::vector<FakeClock::Duration>{4s});
}

TEST_F(RateLimiterTest, GlobalLimitHoldsEveryBucket) {
  request(kMessages7, {{"Retry-After", "2"}, {"X-RateLimit-Global", "true"}});
  request(kMessages8);
  request("https://discord.com/api/v6/users/@me");
  // One sleep for two requests: the first of them waits the 2 s, and by then the fake clock has
  // passed the limit for the other.
  EXPECT_EQ(clock_.sleeps(), std::vector<FakeClock::Duration>{2s});
}

TEST_F(RateLimiterTest, RequestsToOneBucketGoOutOneAfterAnother) {
  RateLimiter::Ticket first = take(kMessages7);
  bool released = false;
  // Empty means that the second coroutine has not got its ticket yet; false would mean that it got
  // it too early.
  std::optional<bool> second_saw_release;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        RateLimiter::Ticket ticket = co_await limiter_.acquire(std::string(kMessages7));
        second_saw_release = released;
        limiter_.release(std::move(ticket), {});
      },
      asio::detached);
  run_ready(io_);
  EXPECT_EQ(limiter_.waiting(kMessages7), 1u);
  // Another bucket is not held up meanwhile, on the same loop.
  request(kMessages8);
  EXPECT_FALSE(second_saw_release);
  released = true;
  // This makes the waiter ready, but it resumes only when the loop is stepped again.
  limiter_.release(std::move(first), {});
  run_ready(io_);
  EXPECT_EQ(second_saw_release, std::optional<bool>(true));
}

TEST_F(RateLimiterTest, ManyWaitersOnOneThreadTakeTheBucketInTheOrderTheyAsked) {
  RateLimiter::Ticket first = take(kMessages7);
  constexpr int kWaiters = 2000;
  const std::size_t threads_before = thread_count();
  const std::thread::id loop_thread = std::this_thread::get_id();
  std::vector<int> order;
  int elsewhere = 0;
  for (int i = 0; i < kWaiters; ++i) {
    // The index is copied because the loop variable moves on before the coroutine runs; the rest
    // is captured by reference and outlives the run.
    asio::co_spawn(
        io_,
        [&, i]() -> asio::awaitable<void> {
          RateLimiter::Ticket ticket = co_await limiter_.acquire(std::string(kMessages7));
          if (std::this_thread::get_id() != loop_thread) ++elsewhere;
          order.push_back(i);
          // Each waiter hands the bucket to the one behind it, so the single release of the first
          // ticket below sets off the whole chain of 2000.
          limiter_.release(std::move(ticket), {});
        },
        asio::detached);
  }
  run_ready(io_);
  // Every waiter is a suspended coroutine: none holds a thread of its own.
  EXPECT_EQ(limiter_.waiting(kMessages7), static_cast<std::size_t>(kWaiters));
  EXPECT_EQ(thread_count(), threads_before);
  EXPECT_TRUE(order.empty());
  limiter_.release(std::move(first), {});
  run_ready(io_);
  std::vector<int> expected(kWaiters);
  // Fills in 0, 1, 2 up to 1999, the order in which the coroutines asked.
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(elsewhere, 0);
  EXPECT_EQ(limiter_.waiting(kMessages7), 0u);
  EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(RateLimiterTest, WaiterInheritsTheAnswerOfTheRequestBeforeIt) {
  RateLimiter::Ticket first = take(kMessages7);
  bool done = false;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        co_await one_request(std::string(kMessages7), {});
        done = true;
      },
      asio::detached);
  run_ready(io_);
  // The waiter queued before this limit was known. It has to look at the limit when its turn
  // comes, not when it asked, or it would go out without the 1 s wait.
  limiter_.release(std::move(first), limits({{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset-After", "1"}}));
  run_ready(io_);
  EXPECT_TRUE(done);
  EXPECT_EQ(clock_.sleeps(), std::vector<FakeClock::Duration>{1s});
}

TEST_F(RateLimiterTest, WaitForTheResetSuspendsOnlyItsOwnBucket) {
  // With sleeps held, a sleeping coroutine stays suspended until the test advances the clock,
  // instead of the fake time passing by itself.
  clock_.hold_sleeps(true);
  // This request ends despite the held sleeps, as the bucket has no limit until its answer
  // arrives.
  request(kMessages7, {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset-After", "3"}});
  bool seventh_done = false;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        co_await one_request(std::string(kMessages7), {});
        seventh_done = true;
      },
      asio::detached);
  run_ready(io_);
  EXPECT_EQ(clock_.held(), 1u);
  request(kMessages8);  // goes through while channel 7's request waits out its reset
  EXPECT_FALSE(seventh_done);
  clock_.advance(3s);
  run_ready(io_);
  EXPECT_TRUE(seventh_done);
  EXPECT_EQ(clock_.sleeps(), std::vector<FakeClock::Duration>{3s});
}

TEST_F(RateLimiterTest, AbandonedTicketFreesTheBucket) {
  { RateLimiter::Ticket lost = take(kMessages7); }
  // The ticket above was destroyed without a release. Its end has to give the bucket back, or this
  // request would stay queued behind it.
  request(kMessages7);
  EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(RateLimiterTest, CancelledWaiterLeavesTheQueue) {
  RateLimiter::Ticket first = take(kMessages7);
  // The signal owns the slot bound to the coroutine below, so it has to live as long as that
  // coroutine may be cancelled.
  asio::cancellation_signal cancel;
  bool aborted = false;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        try {
          (void)co_await limiter_.acquire(std::string(kMessages7));
        } catch (const boost::system::system_error& error) {
          // Cancelling the wait ends it with an exception carrying operation_aborted; any other
          // error leaves the flag false and fails the test.
          aborted = error.code() == asio::error::operation_aborted;
        }
      },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  // This one queues behind the waiter to be cancelled, which shows that taking an entry out of the
  // middle keeps those after it.
  bool third_done = false;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        co_await one_request(std::string(kMessages7), {});
        third_done = true;
      },
      asio::detached);
  run_ready(io_);
  EXPECT_EQ(limiter_.waiting(kMessages7), 2u);
  cancel.emit(asio::cancellation_type::terminal);
  run_ready(io_);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(limiter_.waiting(kMessages7), 1u);
  // The bucket has to go to the third request, not to the place the cancelled one left.
  limiter_.release(std::move(first), {});
  run_ready(io_);
  EXPECT_TRUE(third_done);
}

// The map keeps a bucket only while someone holds or waits for it, or while its limit holds.
TEST_F(RateLimiterTest, IdleBucketsAreDropped) {
  struct Case {
    const char* name;
    http::Headers answer;
    bool kept;
  };
  const Case cases[] = {
      {"requests left", {{"X-RateLimit-Remaining", "4"}, {"X-RateLimit-Reset-After", "5"}}, false},
      {"no rate-limit headers", {}, false},
      {"the global limit reached", {{"Retry-After", "2"}, {"X-RateLimit-Global", "true"}}, false},
      {"nothing left until the reset", {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset-After", "2"}}, true},
      {"rate limited", {{"Retry-After", "4"}}, true},
  };
  // A fresh clock and limiter per case, so that a limit, above all the global one, does not reach
  // into the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    RateLimiter limiter(clock);
    auto one = [&](http::Headers headers) {
      // The limiter and the answer are passed as parameters rather than captured, so the
      // coroutine's own frame holds what it needs.
      run_to_end(io_, [](RateLimiter& limiter, RateLimitHeaders answer) -> asio::awaitable<void> {
        limiter.release(co_await limiter.acquire(std::string(kMessages7)), answer);
      }(limiter, limits(std::move(headers))));
    };
    one(c.answer);
    EXPECT_EQ(limiter.buckets(), c.kept ? 1u : 0u);
    // A kept bucket is waited out inside acquire(); the empty answer then sets no new limit, so
    // nothing is left to remember.
    one({});  // after the reset, if there was one to wait for
    EXPECT_EQ(limiter.buckets(), 0u);
  }
}

TEST_F(RateLimiterTest, ABucketHeldOrWaitedForIsKept) {
  RateLimiter::Ticket first = take(kMessages7);
  EXPECT_EQ(limiter_.buckets(), 1u);
  bool done = false;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        co_await one_request(std::string(kMessages7), {});
        done = true;
      },
      asio::detached);
  run_ready(io_);
  limiter_.release(std::move(first), {});  // handed to the waiter, which has not run yet
  // Between the hand-over and the waiter's next step neither a ticket in the test nor the queue
  // shows the bucket in use, yet dropping it now would lose the waiter's turn.
  EXPECT_EQ(limiter_.buckets(), 1u);
  run_ready(io_);
  EXPECT_TRUE(done);
  EXPECT_EQ(limiter_.buckets(), 0u);
}

TEST_F(RateLimiterTest, AGrowingMapIsSweptOfBucketsNoLongerLimitedOrGivenUp) {
  const auto channel = [](std::size_t i) { return "https://discord.com/api/v6/channels/" + std::to_string(i); };
  { RateLimiter::Ticket lost = take(channel(0)); }  // its answer never came: the bucket stays as it was
  // Starting at 1, with channel 0 already in the map, this ends with exactly kFirstSweep buckets,
  // the size the map reaches without being swept.
  for (std::size_t i = 1; i < RateLimiter::kFirstSweep; ++i) {
    request(channel(i), {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset-After", "1"}});
  }
  EXPECT_EQ(limiter_.buckets(), RateLimiter::kFirstSweep);
  // Exactly the time of the resets: a limit of 1 s counts as over once 1 s has passed.
  clock_.advance(1s);
  RateLimiter::Ticket next = take(kMessages8);
  // Adding one more bucket sweeps out the others, the abandoned channel 0 included, and leaves
  // just the one now held.
  EXPECT_EQ(limiter_.buckets(), 1u);
  EXPECT_TRUE(clock_.sleeps().empty());
}

// A sweep keeps every bucket whose limit still holds, and then waits for twice as many as it
// left: otherwise a map of limited buckets would be rescanned at each new one.
TEST_F(RateLimiterTest, ASweepKeepsLimitedBucketsAndItsThresholdGrows) {
  const auto channel = [](std::size_t i) { return "https://discord.com/api/v6/channels/" + std::to_string(i); };
  const http::Headers limited = {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset-After", "10"}};
  for (std::size_t i = 0; i < RateLimiter::kFirstSweep; ++i) request(channel(i), limited);
  ASSERT_EQ(limiter_.buckets(), RateLimiter::kFirstSweep);
  request(channel(RateLimiter::kFirstSweep), limited);  // sweeps the full map first
  EXPECT_EQ(limiter_.buckets(), RateLimiter::kFirstSweep + 1);

  // A swept bucket would let its next request go at once, into a 429.
  request(channel(1));
  EXPECT_EQ(clock_.sleeps(), std::vector<FakeClock::Duration>{10s});

  // Every limit has run out now, but no sweep is due before twice the 64 left: the spent buckets
  // stay until then, and that sweep drops them.
  const std::size_t next_sweep = 2 * RateLimiter::kFirstSweep;
  for (std::size_t i = RateLimiter::kFirstSweep + 1; limiter_.buckets() < next_sweep; ++i) {
    request(channel(i), limited);
    ASSERT_GT(limiter_.buckets(), RateLimiter::kFirstSweep) << "swept before its threshold, at bucket " << i;
  }
  request(channel(1000), limited);
  EXPECT_EQ(limiter_.buckets(), next_sweep - RateLimiter::kFirstSweep + 1);
}

// Coroutines dropped with their loop (as the session's are when it ends) give back whatever
// they held: a ticket, a place in the queue, a bucket handed to them that they never took up.
TEST_F(RateLimiterTest, CallersDroppedWithTheirLoopNeverKeepTheBucket) {
  enum class Dropped { kHolder, kQueued, kHandedOver };
  // The three cases are the three states a coroutine can be in when its loop is destroyed: owning
  // a ticket, still queued, or given the bucket but not yet resumed.
  for (Dropped dropped : {Dropped::kHolder, Dropped::kQueued, Dropped::kHandedOver}) {
    SCOPED_TRACE(static_cast<int>(dropped));
    std::optional<RateLimiter::Ticket> first;
    // For kHolder the bucket stays free so that the doomed coroutine gets it itself; in the other
    // cases it has to queue behind this ticket.
    if (dropped != Dropped::kHolder) first = take(kMessages7);
    {
      // Destroying this loop at the end of the block destroys the suspended coroutine's frame, and
      // with it the ticket or the pending acquire().
      asio::io_context doomed{1};
      asio::co_spawn(
          doomed,
          [&]() -> asio::awaitable<void> {
            RateLimiter::Ticket ticket = co_await limiter_.acquire(std::string(kMessages7));
            // Holds on: a wait that never ends.
            asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
            co_await never.async_wait(asio::use_awaitable);
          },
          asio::detached);
      run_ready(doomed);
      if (dropped == Dropped::kQueued) {
        EXPECT_EQ(limiter_.waiting(kMessages7), 1u);
      }
      // The doomed loop is not stepped after this, so the waiter owns its turn without ever having
      // run.
      if (dropped == Dropped::kHandedOver) limiter_.release(std::move(*first), {});  // not run yet
    }
    EXPECT_EQ(limiter_.waiting(kMessages7), 0u);
    // Here the test itself still holds the bucket and has to let go before the request below can
    // get it.
    if (dropped == Dropped::kQueued) first.reset();
    request(kMessages7);  // finds the bucket free again
  }
}

}  // namespace
}  // namespace discord
