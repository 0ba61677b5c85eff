#pragma once
// A steady clock for tests: time moves only when someone sleeps on it or the test advances it,
// and every sleep is recorded. The loop's Clock on it is base_fake_clock.hpp.
// Thread-safe: the code under test may sleep on it from threads of its own.

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace fixtures {

class FakeClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = TimePoint::duration;

  explicit FakeClock(TimePoint start = TimePoint(std::chrono::hours(1000))) : start_(start) {}
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  TimePoint now() {
    std::lock_guard lock(mutex_);
    return start_ + elapsed_;
  }
  // Records the span from now to `deadline`; moves the time there unless it has passed.
  void sleep_until(TimePoint deadline) {
    std::lock_guard lock(mutex_);
    Duration span = deadline - (start_ + elapsed_);
    sleeps_.push_back(span);
    if (span > Duration::zero()) elapsed_ += span;
  }
  void sleep_for(Duration span) { sleep_until(now() + span); }
  // Records the span from now to `deadline` as a sleep, leaving the time where it is: for a
  // sleeper that waits for advance() instead.
  void record_sleep_until(TimePoint deadline) {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(deadline - (start_ + elapsed_));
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
  // now() as a function, for code that takes the time as a callable.
  std::function<TimePoint()> now_function() {
    return [this] { return now(); };
  }

 private:
  std::mutex mutex_;
  const TimePoint start_;
  Duration elapsed_{};
  std::vector<Duration> sleeps_;
};

}  // namespace fixtures
