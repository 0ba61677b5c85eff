#pragma once
// The REST client's Clock on the tests' fake time (fake_clock.hpp), with a wall clock that moves
// along with it.

#include <chrono>
#include <vector>

#include "discord/rest/clock.hpp"
#include "fake_clock.hpp"

namespace discord::testing {

class FakeClock final : public Clock {
 public:
  using Duration = TimePoint::duration;

  // The wall clock starts at `wall`, so tests can write epoch times in the headers.
  explicit FakeClock(WallTime wall = WallTime(std::chrono::seconds(1'800'000'000))) : wall_start_(wall) {}

  TimePoint now() override { return time_.now(); }
  WallTime wall_now() override {
    return wall_start_ + std::chrono::duration_cast<WallTime::duration>(time_.elapsed());
  }
  void sleep_until(TimePoint deadline) override { time_.sleep_until(deadline); }

  void advance(Duration span) { time_.advance(span); }
  // Each sleep's length, measured from the moment it began.
  std::vector<Duration> sleeps() { return time_.sleeps(); }
  Duration elapsed() { return time_.elapsed(); }

 private:
  fixtures::FakeClock time_;
  const WallTime wall_start_;
};

}  // namespace discord::testing
