#pragma once
// The loop's Clock (base/clock.hpp) on the tests' fake time (fake_clock.hpp), with a wall clock
// that moves along with it. A wait moves the time to its deadline and completes at once, so waits of
// minutes take microseconds. With hold_sleeps(true) a wait instead stays suspended until the test
// advance()s the time to its deadline: for tests of what goes on meanwhile on the loop.
// A ClockTimer's wait is held alike, and its cancel() ends it as the real clock's does.
// The held waits belong to the loop they were awaited on: hold, advance, cancel and await from
// there (or from the thread that polls it).

#include <algorithm>
#include <chrono>
#include <list>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/as_values.hpp"
#include "base/clock.hpp"
#include "fake_clock.hpp"

namespace base::testing {

class FakeClock final : public Clock {
 public:
  using Duration = TimePoint::duration;
  static constexpr WallTime kWallStart = WallTime(std::chrono::seconds(1'800'000'000));

  // The wall clock starts at `wall`, so tests can write epoch times in the headers.
  explicit FakeClock(WallTime wall = kWallStart) : wall_start_(wall) {}
  // The steady time starts at `start`, for readers that compare it with moments of their own.
  explicit FakeClock(TimePoint start) : time_(start), wall_start_(kWallStart) {}

  TimePoint now() override { return time_.now(); }
  WallTime wall_now() override { return wall_start_ + std::chrono::duration_cast<WallTime::duration>(time_.elapsed()); }
  boost::asio::awaitable<void> sleep_until(TimePoint deadline) override {
    if (!hold_ || deadline <= time_.now()) {
      time_.sleep_until(deadline);
      co_return;
    }
    time_.record_sleep_until(deadline);
    Sleeper sleeper(*this, deadline, co_await boost::asio::this_coro::executor);
    (void)co_await sleeper.wake.async_wait(base::kAsValues);
    // Cancelled from outside, not woken by advance(); the sleeper leaves the list as it goes.
    if (sleeper.listed) base::throw_cancelled();
  }
  boost::asio::awaitable<base::Result<>> sleep_until(TimePoint deadline, ClockTimer& timer) override {
    if (!hold_ || deadline <= time_.now()) {
      time_.sleep_until(deadline);
      co_return base::Result<>{};
    }
    time_.record_sleep_until(deadline);
    Sleeper sleeper(*this, deadline, co_await boost::asio::this_coro::executor);
    Armed armed(timer, [&sleeper] { sleeper.wake.cancel(); });
    (void)co_await sleeper.wake.async_wait(base::kAsValues);
    // Still listed: not woken by advance(), so cancelled.
    if (sleeper.listed) co_return base::cancelled();
    co_return base::Result<>{};
  }

  // Held or not, see above. Waits already held stay so until advance() reaches them.
  void hold_sleeps(bool hold) { hold_ = hold; }
  // Moves the time on and wakes every held wait whose deadline it reaches.
  void advance(Duration span) {
    time_.advance(span);
    const TimePoint now = time_.now();
    for (auto it = held_.begin(); it != held_.end();) {
      if ((*it)->deadline <= now) {
        (*it)->listed = false;
        (*it)->wake.cancel();
        it = held_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // How many waits are held right now.
  std::size_t held() const { return held_.size(); }
  // How long until the earliest held wait's deadline; nothing when none is held.
  std::optional<Duration> next_held() {
    std::optional<TimePoint> earliest;
    for (const Sleeper* sleeper : held_) {
      if (!earliest || sleeper->deadline < *earliest) earliest = sleeper->deadline;
    }
    if (!earliest) return std::nullopt;
    return *earliest - time_.now();
  }
  // Each sleep's length, measured from the moment it began.
  std::vector<Duration> sleeps() { return time_.sleeps(); }
  Duration elapsed() { return time_.elapsed(); }

 private:
  // A held wait; lives in the waiting coroutine's frame, and leaves the list if that is dropped.
  struct Sleeper {
    Sleeper(FakeClock& clock, TimePoint deadline, const boost::asio::any_io_executor& executor)
        : clock(clock),
          deadline(deadline),
          wake(executor, boost::asio::steady_timer::time_point::max()),
          entry(clock.held_.insert(clock.held_.end(), this)) {}
    ~Sleeper() {
      if (listed) clock.held_.erase(entry);
    }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;

    FakeClock& clock;
    TimePoint deadline;
    boost::asio::steady_timer wake;  // never expires: advance() cancels it
    std::list<Sleeper*>::iterator entry;
    bool listed = true;
  };

  fixtures::FakeClock time_;
  const WallTime wall_start_;
  bool hold_ = false;
  std::list<Sleeper*> held_;
};

}  // namespace base::testing
