#include "base/clock.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/as_values.hpp"

namespace base {

namespace asio = boost::asio;

namespace {

class RealClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() override { return std::chrono::system_clock::now(); }
  asio::awaitable<void> sleep_until(TimePoint deadline) override {
    if (deadline <= now()) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
  }
  asio::awaitable<Result<>> sleep_until(TimePoint deadline, ClockTimer& cancel) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    bool cancelled = false;
    Armed armed(cancel, [&] {
      cancelled = true;
      timer.cancel();
    });
    (void)co_await timer.async_wait(base::kAsValues);
    if (cancelled) co_return base::cancelled();
    co_return Result<>{};
  }
};

}  // namespace

Clock& real_clock() {
  // Never destroyed: coroutines still waiting on it when the process exits may refer to it.
  static RealClock* clock = new RealClock;
  return *clock;
}

}  // namespace base
