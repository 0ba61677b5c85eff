#pragma once
// Turns: one holder at a time among the coroutines of one executor, served in the order they
// asked. No thread ever waits and no lock is taken: a waiter is a timer in its own coroutine's
// frame, which the turn's previous holder cancels to wake it.

#include <deque>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace discord {

class Turns {
 public:
  // Returns once the turn is the caller's. Each take() is followed by exactly one give_back().
  boost::asio::awaitable<void> take() {
    if (!taken_) {
      taken_ = true;
      co_return;
    }
    boost::asio::steady_timer wake(co_await boost::asio::this_coro::executor,
                                   boost::asio::steady_timer::time_point::max());
    waiting_.push_back(&wake);
    (void)co_await wake.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }

  // Hands the turn to the longest waiter, or frees it.
  void give_back() {
    if (waiting_.empty()) {
      taken_ = false;
      return;
    }
    boost::asio::steady_timer* next = waiting_.front();
    waiting_.pop_front();
    next->cancel();
  }

 private:
  bool taken_ = false;
  std::deque<boost::asio::steady_timer*> waiting_;
};

}  // namespace discord
