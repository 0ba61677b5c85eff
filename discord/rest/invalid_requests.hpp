#pragma once
// InvalidRequests: the answers Discord holds against a bot (401, 403 and 429, except a 429 of a
// shared limit), counted over a sliding ten minutes. Discord bans the address for an hour at
// 10,000 of them; the client warns at kWarnAt and holds every request from kHoldAt on, until the
// count falls below it again. Free of I/O: it is told the time; the rate limiter waits.
//
// Executor: plain state, owned by the rate limiter on the session's loop; no lock.

#include <chrono>
#include <cstddef>
#include <deque>

#include "discord/clock.hpp"

namespace discord {

class InvalidRequests {
 public:
  static constexpr std::size_t kWarnAt = 5000;
  static constexpr std::size_t kHoldAt = 9000;
  static constexpr Clock::TimePoint::duration kSpan = std::chrono::minutes(10);

  // Counts one such answer at `now`. True when it is the one that brings the count to kWarnAt
  // (once, until the count has fallen below kWarnAt again): the moment to say so.
  bool count(Clock::TimePoint now);
  // How many within the span before `now`.
  std::size_t within(Clock::TimePoint now);
  // When requests may go again: `now` itself, or later while kHoldAt or more are counted.
  Clock::TimePoint hold_until(Clock::TimePoint now);

 private:
  void forget_before(Clock::TimePoint now);

  std::deque<Clock::TimePoint> answers_;  // oldest first
  bool warned_ = false;
};

}  // namespace discord
