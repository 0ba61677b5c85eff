#pragma once
// Time as the REST client sees it: a steady clock to wait on, and the wall clock for the epoch
// times Discord sends. Tests substitute a fake clock that only moves when it sleeps.

#include <chrono>

namespace discord {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  virtual WallTime wall_now() = 0;
  // Returns at `deadline` or later; returns at once when it has passed.
  virtual void sleep_until(TimePoint deadline) = 0;
};

// The process's real clocks. Lives for the whole process.
Clock& real_clock();

}  // namespace discord
