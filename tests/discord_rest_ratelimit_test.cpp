// The rate limiter on a fake clock: buckets, their resets, the global limit and the order of
// waiters.

#include "discord/rest/ratelimit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>

#include "discord/rest/ratelimit_headers.hpp"
#include "discord_fake_clock.hpp"

namespace discord {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

constexpr std::string_view kMessages7 = "https://discord.com/api/v6/channels/7/messages";
constexpr std::string_view kMessages8 = "https://discord.com/api/v6/channels/8/messages";

HttpResponse with_headers(Headers headers) {
  HttpResponse response;
  response.status = 200;
  response.headers = std::move(headers);
  return response;
}

class RateLimiterTest : public ::testing::Test {
 protected:
  // One request to `key` whose answer carries `headers`.
  void request(std::string_view key, Headers headers = {}) {
    limiter_.release(limiter_.acquire(key), parse_rate_limit_headers(with_headers(std::move(headers))));
  }
  double wall_seconds() {
    return std::chrono::duration<double>(clock_.wall_now().time_since_epoch()).count();
  }

  FakeClock clock_;
  RateLimiter limiter_{clock_};
};

TEST_F(RateLimiterTest, FirstRequestGoesAtOnce) {
  request(kMessages7);
  EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(RateLimiterTest, WaitsForTheResetWhenNothingRemains) {
  request(kMessages7, {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset-After", "2.25"}});
  request(kMessages7);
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
  EXPECT_EQ(clock_.sleeps(), std::vector<FakeClock::Duration>{3500ms});
}

TEST_F(RateLimiterTest, ResetTimeWithoutDateCountsFromOurClock) {
  std::string reset = std::to_string(wall_seconds() + 1.5);
  request(kMessages7, {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", reset}});
  request(kMessages7);
  ASSERT_EQ(clock_.sleeps().size(), 1u);
  EXPECT_NEAR(std::chrono::duration<double>(clock_.sleeps()[0]).count(), 1.5, 1e-3);
}

TEST_F(RateLimiterTest, ResetInThePastDoesNotWait) {
  std::string reset = std::to_string(wall_seconds() - 10);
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
  EXPECT_EQ(clock_.sleeps(), std::vector<FakeClock::Duration>{2s});
}

TEST_F(RateLimiterTest, RequestsToOneBucketGoOutOneAfterAnother) {
  RateLimiter::Ticket first = limiter_.acquire(kMessages7);
  std::atomic<bool> released{false};
  std::atomic<bool> second_saw_release{false};
  std::thread second([&] {
    RateLimiter::Ticket ticket = limiter_.acquire(kMessages7);
    second_saw_release = released.load();
    limiter_.release(std::move(ticket), {});
  });
  // Another bucket is not held up meanwhile.
  request(kMessages8);
  released = true;
  limiter_.release(std::move(first), {});
  second.join();
  EXPECT_TRUE(second_saw_release);
}

TEST_F(RateLimiterTest, WaitersTakeTheBucketInTheOrderTheyAsked) {
  RateLimiter::Ticket first = limiter_.acquire(kMessages7);
  constexpr int kWaiters = 16;
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&, i] {
      RateLimiter::Ticket ticket = limiter_.acquire(kMessages7);
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      limiter_.release(std::move(ticket), {});
    });
    // The next one asks only once this one is queued.
    while (limiter_.waiting(kMessages7) != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
  }
  limiter_.release(std::move(first), {});
  for (auto& waiter : waiters) waiter.join();
  std::vector<int> expected(kWaiters);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(limiter_.waiting(kMessages7), 0u);
}

TEST_F(RateLimiterTest, WaiterInheritsTheAnswerOfTheRequestBeforeIt) {
  RateLimiter::Ticket first = limiter_.acquire(kMessages7);
  auto second = std::async(std::launch::async, [&] { limiter_.release(limiter_.acquire(kMessages7), {}); });
  limiter_.release(std::move(first),
                   parse_rate_limit_headers(with_headers({{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset-After", "1"}})));
  second.get();
  EXPECT_EQ(clock_.sleeps(), std::vector<FakeClock::Duration>{1s});
}

TEST_F(RateLimiterTest, AbandonedTicketFreesTheBucket) {
  { RateLimiter::Ticket lost = limiter_.acquire(kMessages7); }
  request(kMessages7);
  EXPECT_TRUE(clock_.sleeps().empty());
}

}  // namespace
}  // namespace discord
