#pragma once
// Time as the Discord client sees it: a steady clock to wait on, and the wall clock for the epoch
// times Discord sends. Waits are awaited, never slept, so they hold up only the coroutine that
// waits. Tests substitute a fake clock (tests/discord_fake_clock.hpp) whose time moves only when
// someone waits on it or the test moves it.

#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace discord {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  virtual WallTime wall_now() = 0;
  // Completes at `deadline` or later, on the awaiting coroutine's executor; at once when it has
  // passed. A cancelled wait throws boost::system::system_error (operation_aborted).
  virtual boost::asio::awaitable<void> sleep_until(TimePoint deadline) = 0;
};

// The process's real clocks: a steady_timer on the awaiting coroutine's executor. Stateless, so
// any thread and any loop may use it; lives for the whole process.
Clock& real_clock();

}  // namespace discord
