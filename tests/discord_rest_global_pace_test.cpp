// The global pace on its own (times given by the test), and as the rate limiter keeps it on a
// fake clock: never more than the rate within a second, in the order the requests came, after a
// global 429 too; an exempt request passes by.

#include "discord/rest/global_pace.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "discord/rest/ratelimit.hpp"
#include "discord_fake_clock.hpp"
#include "loop_run.hpp"

namespace discord {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FakeClock;
using Duration = Clock::TimePoint::duration;

const Clock::TimePoint kStart = Clock::TimePoint(std::chrono::hours(1000));

// Requests asked for at `asked` (from kStart), each sent as soon as the pace lets it: the times
// they went, from kStart.
std::vector<Duration> sent_at(unsigned rate, const std::vector<Duration>& asked) {
  GlobalPace pace(rate);
  std::vector<Duration> sent;
  Clock::TimePoint free_from = kStart;  // one after another, as the limiter's turn serves them
  for (Duration at : asked) {
    Clock::TimePoint now = std::max(kStart + at, free_from);
    now = pace.next(now);
    pace.take(now);
    sent.push_back(now - kStart);
    free_from = now;
  }
  return sent;
}

TEST(GlobalPace, LetsTheRateGoWithinAWindowThatSlidesOverTheLastSends) {
  struct Case {
    const char* what;
    unsigned rate;
    std::vector<Duration> asked;
    std::vector<Duration> sent;
  };
  const Case cases[] = {
      {"a burst: the rate at once, the next when the first leaves the window",
       3,
       {0ms, 0ms, 0ms, 0ms, 0ms},
       {0ms, 0ms, 0ms, 1050ms, 1050ms}},
      {"spread sends free their places one by one", 2, {0ms, 500ms, 900ms, 900ms}, {0ms, 500ms, 1050ms, 1550ms}},
      {"a quiet window lets a whole burst go again", 2, {0ms, 0ms, 3s, 3s, 3s}, {0ms, 0ms, 3s, 3s, 4050ms}},
      {"no pacing", 0, {0ms, 0ms, 0ms, 0ms}, {0ms, 0ms, 0ms, 0ms}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sent_at(c.rate, c.asked), c.sent) << c.what;
  }
}

// A bucket that refills while it bursts would let nearly twice the rate into one second.
TEST(GlobalPace, NoSecondEverHoldsMoreThanTheRate) {
  for (unsigned rate : {1u, 7u, 50u}) {
    std::vector<Duration> asked;
    for (int i = 0; i < 600; ++i) asked.push_back(i % 3 == 0 ? std::chrono::milliseconds(i * 7) : 0ms);
    std::vector<Duration> sent = sent_at(rate, asked);
    std::sort(sent.begin(), sent.end());
    for (std::size_t i = 0; i + rate < sent.size(); ++i) {
      ASSERT_GE(sent[i + rate] - sent[i], 1s) << "rate " << rate << ", send " << i;
    }
  }
}

// A send that waited on a busy loop reached Discord some time before its answer: the window
// counts from the answer, so a later window never reaches back into what Discord saw.
TEST(GlobalPace, ASendCountsFromItsAnswer) {
  GlobalPace pace(2);
  pace.take(kStart);
  pace.take(kStart);
  pace.answered(kStart, kStart + 300ms);
  EXPECT_EQ(pace.next(kStart + 1s), kStart + 1050ms);  // the one still unanswered leaves first
  pace.take(kStart + 1050ms);
  EXPECT_EQ(pace.next(kStart + 1050ms), kStart + 1350ms);
  // An answer that came after its send left the window still counts from then.
  pace.answered(kStart + 1050ms, kStart + 3s);
  EXPECT_EQ(pace.next(kStart + 3s), kStart + 3s);
  pace.take(kStart + 3s);
  EXPECT_EQ(pace.next(kStart + 3s), kStart + 4050ms);
}

TEST(GlobalPace, ALowerRateTakesEffectAtOnce) {
  GlobalPace pace(5);
  for (int i = 0; i < 5; ++i) pace.take(kStart);
  pace.set_rate(2);
  EXPECT_EQ(pace.next(kStart + 100ms), kStart + 1050ms);
  pace.set_rate(0);
  EXPECT_EQ(pace.next(kStart + 100ms), kStart + 100ms);
}

TEST(GlobalPace, ReadsTheSetting) {
  struct Case {
    const char* text;
    std::optional<unsigned> rate;
    std::string error;
  };
  const Case cases[] = {
      {nullptr, 50, ""},
      {"", 50, ""},
      {"50", 50, ""},
      {"0", 0, ""},
      {"120", 120, ""},
      {"007", 7, ""},
      {"x", std::nullopt, R"(want a whole number of requests a second (0: no pacing), got "x")"},
      {"-1", std::nullopt, R"(want a whole number of requests a second (0: no pacing), got "-1")"},
      {"5 ", std::nullopt, R"(want a whole number of requests a second (0: no pacing), got "5 ")"},
      {"+5", std::nullopt, R"(want a whole number of requests a second (0: no pacing), got "+5")"},
      {"99999999999", std::nullopt, R"("99999999999" is too large)"},
  };
  for (const Case& c : cases) {
    base::Result<unsigned> rate = parse_global_rate(c.text);
    if (c.rate) {
      ASSERT_TRUE(rate) << c.text;
      EXPECT_EQ(*rate, *c.rate);
    } else {
      ASSERT_FALSE(rate) << c.text;
      EXPECT_EQ(rate.error().text, c.error);
    }
  }
}

class PacedLimiterTest : public ::testing::Test {
 protected:
  // `count` requests, each to a bucket of its own, asked for at once; each records when it was
  // let go, in the order they were.
  void ask(int count, Pacing pacing = Pacing::kGlobal, std::string name = "paced") {
    for (int i = 0; i < count; ++i) {
      asio::co_spawn(
          io_,
          [this, i, pacing, name]() -> asio::awaitable<void> {
            const std::string key = "https://discord.com/api/v6/channels/" + name + std::to_string(i);
            RateLimiter::Ticket ticket = co_await limiter_.acquire(key, pacing);
            went_.emplace_back(name + std::to_string(i), clock_.elapsed());
            limiter_.release(std::move(ticket), {});
          },
          asio::detached);
    }
  }
  std::vector<FakeClock::Duration> times() const {
    std::vector<FakeClock::Duration> out;
    for (const auto& [name, at] : went_) out.push_back(at);
    return out;
  }

  asio::io_context io_{1};
  FakeClock clock_;
  RateLimiter limiter_{clock_};
  std::vector<std::pair<std::string, FakeClock::Duration>> went_;
};

TEST_F(PacedLimiterTest, RequestsOfAllBucketsShareThePaceInTheOrderTheyCame) {
  limiter_.set_global_rate(5);
  ask(12);
  fixtures::run_ready(io_);
  const std::vector<FakeClock::Duration> expected = {0ms,    0ms,    0ms,    0ms,    0ms,    1050ms,
                                                     1050ms, 1050ms, 1050ms, 1050ms, 2100ms, 2100ms};
  EXPECT_EQ(times(), expected);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(went_[i].first, "paced" + std::to_string(i));
  // One waiter at a time sleeps; the others wait in line without a timer of their own.
  EXPECT_EQ(clock_.sleeps(), (std::vector<FakeClock::Duration>{1050ms, 1050ms}));
}

TEST_F(PacedLimiterTest, AfterAGlobal429TheWaitingRequestsGoOutPaced) {
  limiter_.set_global_rate(5);
  RateLimitHeaders global;
  global.retry_after = 2s;
  global.global = true;
  RateLimiter::Ticket first = fixtures::run_to_end(io_, limiter_.acquire("https://discord.com/api/v6/users/@me"));
  limiter_.release(std::move(first), global);
  ask(11);
  fixtures::run_ready(io_);
  // All held until the wait's end, then no more than the pace lets go.
  const std::vector<FakeClock::Duration> expected = {2s,     2s,     2s,     2s,     2s,    3050ms,
                                                     3050ms, 3050ms, 3050ms, 3050ms, 4100ms};
  EXPECT_EQ(times(), expected);
}

TEST_F(PacedLimiterTest, AnExemptRequestPassesThePaceAndItsQueue) {
  limiter_.set_global_rate(2);
  clock_.hold_sleeps(true);
  ask(4);
  fixtures::run_ready(io_);
  ask(1, Pacing::kExempt, "callback");
  fixtures::run_ready(io_);
  ASSERT_EQ(went_.size(), 3u);
  EXPECT_EQ(went_[2].first, "callback0");
  EXPECT_EQ(went_[2].second, 0ms);
  clock_.advance(1050ms);
  fixtures::run_ready(io_);
  EXPECT_EQ(went_.size(), 5u);  // it took no place of the paced ones
}

// An answer that came late moves its request's place in the window to the answer's time.
TEST_F(PacedLimiterTest, ARequestCountsFromItsAnswerOnceThatCame) {
  limiter_.set_global_rate(1);
  RateLimiter::Ticket first = fixtures::run_to_end(io_, limiter_.acquire("https://discord.com/api/v6/users/@me"));
  clock_.advance(700ms);
  limiter_.release(std::move(first), {});
  ask(1);
  fixtures::run_ready(io_);
  EXPECT_EQ(times(), std::vector<FakeClock::Duration>{1750ms});
}

TEST_F(PacedLimiterTest, NoPacingWithRateZero) {
  limiter_.set_global_rate(0);
  ask(500);
  fixtures::run_ready(io_);
  EXPECT_EQ(went_.size(), 500u);
  EXPECT_TRUE(clock_.sleeps().empty());
}

}  // namespace
}  // namespace discord
