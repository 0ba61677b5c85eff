#pragma once
// RetryWait: how long one request waits after each 429 answer it gets, so that no answer can set
// off a storm of retries. The wait is the longer of what the body's "retry_after" and the
// Retry-After header name; where neither names a positive wait, the request's successive such
// answers wait kFirst, then twice as long each time, at most kLongest.
//
// Executor: plain state, one per request, in its coroutine; no lock.

#include <chrono>
#include <optional>

#include "discord/clock.hpp"

namespace discord {

class RetryWait {
 public:
  using Duration = Clock::TimePoint::duration;
  static constexpr Duration kFirst = std::chrono::milliseconds(100);
  static constexpr Duration kLongest = std::chrono::seconds(1);

  // The wait after the next 429, from its body's figure and its header's (none when absent).
  Duration after_429(std::optional<Duration> body, std::optional<Duration> header);

 private:
  Duration unnamed_ = kFirst;  // the next wait of an answer that names none
};

}  // namespace discord
