#pragma once
// What one answer's headers say about Discord's rate limits.

#include <optional>

#include "discord/clock.hpp"
#include "http/http.hpp"

namespace discord {

// What one answer says about the limits, as parsed from its headers.
struct RateLimitHeaders {
  std::optional<long> remaining;                          // X-RateLimit-Remaining
  std::optional<double> reset;                            // X-RateLimit-Reset: epoch seconds
  std::optional<double> reset_after;                      // X-RateLimit-Reset-After: seconds
  std::optional<Clock::TimePoint::duration> retry_after;  // Retry-After, or a 429 body's wait
  bool global = false;                                    // X-RateLimit-Global: true
  bool shared = false;                                    // X-RateLimit-Scope: shared (counts against nobody)
  std::optional<Clock::WallTime> date;                    // Date: the server's clock
};

// Headers that do not parse count as absent.
RateLimitHeaders parse_rate_limit_headers(const http::HttpResponse& response);

}  // namespace discord
