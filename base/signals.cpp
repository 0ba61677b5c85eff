#include "base/signals.hpp"

#include <signal.h>

#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"

namespace base {

namespace {

// Offers every signal the set catches to `sc`, for as long as the loop runs.
boost::asio::awaitable<void> deliver(std::unique_ptr<boost::asio::signal_set> signals, Mailbox<int>& sc) {
  for (;;) {
    auto [error, number] = co_await signals->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (error) co_return;  // the set is gone with its loop
    (void)sc.try_send(number);
  }
}

}  // namespace

boost::asio::awaitable<void> notify_stop_signals(Mailbox<int>& sc) {
  const auto loop = co_await boost::asio::this_coro::executor;
  auto signals = std::make_unique<boost::asio::signal_set>(loop);
  sigset_t armed;
  sigemptyset(&armed);
  for (int number : {kStopSignals[0], kStopSignals[1], kStopSignals[2], kReloadSignal}) {
    boost::system::error_code error;
    signals->add(number, error);
    if (error) {
      log(LogLine::kSignals, "stop signals stay at their default action: " + error.message());
      continue;
    }
    sigaddset(&armed, number);
  }
  // The loop's thread takes them from here; a reload signal held pending is delivered now.
  pthread_sigmask(SIG_UNBLOCK, &armed, nullptr);
  // Caught from here; one that comes before the delivery's first wait is kept by the set.
  boost::asio::co_spawn(loop, deliver(std::move(signals), sc), boost::asio::detached);
}

void hold_reload_signal() {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, kReloadSignal);
  pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

}  // namespace base
