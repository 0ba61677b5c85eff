#pragma once
// Time as the Discord client sees it: the loop's one clock (base/clock.hpp), under the names the
// client has always used, and the conversion of the waits Discord asks for.
//
// Executor: see base/clock.hpp; wait_of_seconds is a pure function.

#include "base/clock.hpp"

namespace discord {

using Clock = base::Clock;
using ClockTimer = base::ClockTimer;
using base::real_clock;

// A wait Discord asks for in seconds (a Retry-After, a reset, a 429 body's retry_after) as the
// clock's duration: none when negative or not a number, and at most a day, since no sane limit
// is longer and a larger figure would overflow the conversion.
Clock::TimePoint::duration wait_of_seconds(double seconds);

}  // namespace discord
