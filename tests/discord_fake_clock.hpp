#pragma once
// A clock for tests: time moves only when someone sleeps on it or the test advances it, and
// every sleep is recorded.

#include <chrono>
#include <mutex>
#include <vector>

#include "discord/rest/clock.hpp"

namespace discord::testing {

class FakeClock final : public Clock {
 public:
  using Duration = TimePoint::duration;

  // The wall clock starts at `wall`, so tests can write epoch times in the headers.
  explicit FakeClock(WallTime wall = WallTime(std::chrono::seconds(1'800'000'000))) : wall_start_(wall) {}

  TimePoint now() override {
    std::lock_guard lock(mutex_);
    return start_ + elapsed_;
  }
  WallTime wall_now() override {
    std::lock_guard lock(mutex_);
    return wall_start_ + std::chrono::duration_cast<WallTime::duration>(elapsed_);
  }
  void sleep_until(TimePoint deadline) override {
    std::lock_guard lock(mutex_);
    Duration span = deadline - (start_ + elapsed_);
    sleeps_.push_back(span);
    if (span > Duration::zero()) elapsed_ += span;
  }

  void advance(Duration span) {
    std::lock_guard lock(mutex_);
    elapsed_ += span;
  }
  // Each sleep's length, measured from the moment it began.
  std::vector<Duration> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  Duration elapsed() {
    std::lock_guard lock(mutex_);
    return elapsed_;
  }

 private:
  std::mutex mutex_;
  const TimePoint start_ = TimePoint(std::chrono::hours(1000));
  const WallTime wall_start_;
  Duration elapsed_{};
  std::vector<Duration> sleeps_;
};

}  // namespace discord::testing
