// Reading the rate limit headers of an answer; what does not parse counts as absent.

#include "discord/rest/ratelimit_headers.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace discord {
namespace {

using namespace std::chrono_literals;

// Takes the list by value and moves it into the answer. The status stays 200 even where a test
// sends Retry-After, so what is parsed here comes from the fields and not from an error status.
http::HttpResponse with_headers(http::Headers headers) {
  http::HttpResponse response;
  response.status = 200;
  response.headers = std::move(headers);
  return response;
}

TEST(RateLimitHeaders, Parse) {
  RateLimitHeaders parsed = parse_rate_limit_headers(with_headers({
      {"x-ratelimit-remaining", " 3 "},
      {"X-RateLimit-Reset", "1831536003.25"},
      {"X-RateLimit-Reset-After", "1.5"},
      {"Retry-After", "2"},
      {"X-RateLimit-Global", "True"},
      {"Date", "Sat, 15 Jan 2028 08:00:00 GMT"},
  }));
  EXPECT_EQ(parsed.remaining, 3);
  // The two resets disagree on purpose: this one lies 3.25 s after the Date (1831536003.25 -
  // 1831536000), the other says 1.5 s. Each is kept as sent, neither worked out from the other.
  EXPECT_EQ(parsed.reset, 1831536003.25);
  EXPECT_EQ(parsed.reset_after, 1.5);
  EXPECT_EQ(parsed.retry_after, std::chrono::nanoseconds(2s));
  EXPECT_TRUE(parsed.global);
  // Stops the test here if there is no date, since the next line dereferences it.
  ASSERT_TRUE(parsed.date);
  EXPECT_EQ(parsed.date->time_since_epoch(), std::chrono::seconds(1831536000));
}

TEST(RateLimitHeaders, MalformedValuesCountAsAbsent) {
  RateLimitHeaders parsed = parse_rate_limit_headers(with_headers({
      {"X-RateLimit-Remaining", "three"},
      {"X-RateLimit-Reset", ""},
      {"X-RateLimit-Reset-After", "1.5s"},
      {"Retry-After", "-1"},
      {"X-RateLimit-Global", "yes"},
      {"Date", "Saturday, 15-Jan-28 08:00:00 GMT"},
  }));
  EXPECT_FALSE(parsed.remaining);
  EXPECT_FALSE(parsed.reset);
  EXPECT_FALSE(parsed.reset_after);
  EXPECT_FALSE(parsed.retry_after);
  EXPECT_FALSE(parsed.global);
  EXPECT_FALSE(parsed.date);
  // The form is right but January has no day 32, so matching the layout alone is not enough.
  EXPECT_FALSE(parse_rate_limit_headers(with_headers({{"Date", "Sat, 32 Jan 2028 08:00:00 GMT"}})).date);
}

// A field sent twice counts as its first, whatever the case of either name; fields of other
// names, however near, are no rate limit headers.
TEST(RateLimitHeaders, FirstOfEachNameAmongOthers) {
  RateLimitHeaders parsed = parse_rate_limit_headers(with_headers({
      {"Content-Type", "application/json"},
      {"X-RateLimit-Reset-Afte", "9"},
      {"X-RATELIMIT-REMAINING", "4"},
      {"x-ratelimit-scope", "Shared"},
      {"X-RateLimit-Remaining", "0"},
      {"X-RateLimit-Reset-After", "0.25"},
      {"X-RateLimit-Reset-After", "7"},
      {"X-RateLimit-Scope", "user"},
  }));
  EXPECT_EQ(parsed.remaining, 4);
  // Neither 9, from the name one letter short, nor 7, from the repeat.
  EXPECT_EQ(parsed.reset_after, 0.25);
  // "Shared" counts despite its capital, and the later "user" does not undo it.
  EXPECT_TRUE(parsed.shared);
  // X-RateLimit-Reset is the start of a longer name sent here, which must not fill it.
  EXPECT_FALSE(parsed.reset);
  EXPECT_FALSE(parsed.retry_after);
  EXPECT_FALSE(parsed.global);
  EXPECT_FALSE(parsed.date);
}

}  // namespace
}  // namespace discord
