#pragma once
// GlobalPace: Discord's limit on all of a bot's REST requests together, kept before sending
// rather than learned from 429s. A window slides over the last sends: a request goes once fewer
// than `rate` went out within the window before it. A send counts from the moment it was let go
// and, once its answer came, from then: a request that waited on a busy loop before it was
// written reached Discord at some time before its answer, never after, so the next window is
// measured from a moment Discord has already seen. The window is a second and a margin, for
// requests carried at different speeds. A bucket that refills while it bursts would let twice
// the rate into one second. Free of I/O: it is told the time and says when the next request may
// go; the rate limiter waits.
//
// Executor: plain state, owned by the rate limiter on the session's loop; no lock.

#include <chrono>
#include <deque>
#include <string_view>

#include "base/error.hpp"
#include "discord/clock.hpp"

namespace discord {

// Whether a request passes the global pace and a global 429's wait: every request does but an
// interaction's callback, which Discord keeps out of the global limit.
enum class Pacing { kGlobal, kExempt };

class GlobalPace {
 public:
  // What Discord allows a bot unless it says otherwise.
  static constexpr unsigned kDefaultRate = 50;
  static constexpr Clock::TimePoint::duration kWindow = std::chrono::milliseconds(1050);

  // `rate` requests within any window; 0 paces nothing.
  explicit GlobalPace(unsigned rate = kDefaultRate) : rate_(rate) {}

  void set_rate(unsigned rate);
  unsigned rate() const { return rate_; }
  // The earliest time from `now` on at which one more request may go: `now` when it may go at once.
  Clock::TimePoint next(Clock::TimePoint now);
  // Counts a request going out at `now` (once next(now) said it may).
  void take(Clock::TimePoint now);
  // The answer to the request taken at `sent` came at `now`: it counts from now on.
  void answered(Clock::TimePoint sent, Clock::TimePoint now);

 private:
  void forget_before(Clock::TimePoint now);

  unsigned rate_;
  // When each send within the window counts from, oldest first; the newest `rate_` at most.
  std::deque<Clock::TimePoint> sent_;
};

// DG_GLOBAL_RATE's text: null (unset) or empty is kDefaultRate, "0" no pacing, else a positive
// decimal number (digits only, no blanks or sign). Error texts (the text quoted as base::quote does):
//   want a whole number of requests a second (0: no pacing), got "<text>"
//   "<text>" is too large
base::Result<unsigned> parse_global_rate(const char* text);

}  // namespace discord
