#pragma once
// When the client may start a new gateway session (version 10): the random pause after Discord
// invalidated the last one, the wait for the daily identify budget that GET gateway/bot reports,
// and the pace of this process's identifies. Free of I/O, so tests feed them numbers.
//
// Executor: plain functions and values; the gateway keeps its IdentifyPace on the session's loop.

#include <chrono>
#include <cstdint>
#include <optional>

#include "discord/clock.hpp"
#include "discord/records/types.hpp"
#include "discord/shard.hpp"

namespace discord {

// Discord takes one identify per this span for each rate-limit key (shard ID modulo
// max_concurrency).
inline constexpr std::chrono::seconds kIdentifyInterval{5};
// After an invalidated session, a new one is started after a random wait in this range, so that
// many clients cut off at once do not all come back at once.
inline constexpr std::chrono::milliseconds kShortestNewSessionWait{1000};
inline constexpr std::chrono::milliseconds kLongestNewSessionWait{5000};

// `random`, any number, mapped onto [kShortestNewSessionWait, kLongestNewSessionWait].
std::chrono::milliseconds new_session_wait(std::uint32_t random);

// None while `limit` has identifies left; else its "reset_after", at least a second, so a budget
// that says 0 and no wait is not asked again at once and without end.
std::optional<std::chrono::milliseconds> identify_limit_wait(const SessionStartLimit& limit);

// `span` in whole seconds, rounded up: a wait is never announced shorter than it is.
std::chrono::seconds whole_seconds(std::chrono::milliseconds span);

class IdentifyPace {
 public:
  // The earliest moment, `now` or later, at which this process may identify. The first identify
  // of shard ID waits ID / max_concurrency intervals: shards started together, one process each,
  // then identify one interval apart within each rate-limit key without talking to each other.
  // Later ones come at least kIdentifyInterval after the one before.
  Clock::TimePoint next(Clock::TimePoint now, const Shard& shard, int max_concurrency);
  void identified(Clock::TimePoint at) { last_ = at; }

 private:
  std::optional<Clock::TimePoint> first_try_;
  std::optional<Clock::TimePoint> last_;
};

}  // namespace discord
