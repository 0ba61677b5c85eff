#pragma once
// The one clock every wait on the loop is awaited on: a steady clock to wait on, and the wall
// clock for epoch times. The rate limits, 429s, heartbeat, back-off and closing pause of the
// Discord client, the dump's loops, the feed watcher's wait and the watchdog's keep-alive all
// wait here, so tests substitute a fake clock (tests/base_fake_clock.hpp) whose time moves only
// when someone waits on it or the test moves it. Waits are awaited, never slept, so they hold up
// only the coroutine that waits. Deadlines that guard real I/O (connect and read time-outs) stay
// on Asio's timers.
//
// Executor: a wait completes on the awaiting coroutine's executor. A ClockTimer belongs to one
// loop: its waits and its cancel() come from coroutines (or handlers) of that loop.

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace base {

class ClockTimer;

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
  // The same, except that `timer.cancel()` ends it early: ok when the deadline came,
  // base::cancelled() when the cancel did. Use ClockTimer::wait_until.
  virtual boost::asio::awaitable<Result<>> sleep_until(TimePoint deadline, ClockTimer& timer) = 0;
  // sleep_until(now() + span).
  boost::asio::awaitable<void> sleep_for(TimePoint::duration span) { return sleep_until(now() + span); }

  // For the clocks' sleeps: what `timer.cancel()` calls while the sleep is pending. The guard
  // takes it back when the sleep ends, or when its coroutine is dropped while suspended.
  class Armed {
   public:
    Armed(ClockTimer& timer, std::function<void()> wake);
    ~Armed();
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;

   private:
    ClockTimer& timer_;
  };
};

// A wait that another coroutine may end early: the heartbeat's wait between beats (ended by the
// connection's stop), the reconnection's back-off (ended by a closing), on a Clock.
class ClockTimer {
 public:
  explicit ClockTimer(Clock& clock) : clock_(clock) {}
  ClockTimer(const ClockTimer&) = delete;
  ClockTimer& operator=(const ClockTimer&) = delete;

  Clock& clock() const { return clock_; }
  // One wait at a time. Ok when `deadline` came, base::cancelled() when cancel() ended the wait
  // first.
  boost::asio::awaitable<Result<>> wait_until(Clock::TimePoint deadline) { return clock_.sleep_until(deadline, *this); }
  boost::asio::awaitable<Result<>> wait_for(Clock::TimePoint::duration span) { return wait_until(clock_.now() + span); }
  // Ends the pending wait, if there is one (it completes cancelled soon after); a wait that
  // begins later is not affected.
  void cancel() {
    if (wake_) wake_();
  }

 private:
  friend class Clock::Armed;
  Clock& clock_;
  std::function<void()> wake_;  // set while a wait is pending
};

inline Clock::Armed::Armed(ClockTimer& timer, std::function<void()> wake) : timer_(timer) {
  timer_.wake_ = std::move(wake);
}
inline Clock::Armed::~Armed() { timer_.wake_ = nullptr; }

// The process's real clocks: a steady_timer on the awaiting coroutine's executor. Stateless, so
// any thread and any loop may use it; lives for the whole process.
Clock& real_clock();

}  // namespace base
