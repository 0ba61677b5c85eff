#pragma once
// The bridge between threads off an event loop (main at start-up and shutdown, tests) and the
// coroutines on it: run one piece of work on the loop and wait for its result.

#include <exception>
#include <future>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

namespace base {

// Runs `work` on `executor` and waits for what it gives back. Never call it on the executor's own
// thread: it would wait for itself.
template <class T>
T block_on(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> work) {
  std::promise<T> promise;
  std::future<T> done = promise.get_future();
  boost::asio::co_spawn(executor, std::move(work), [&promise](std::exception_ptr error, T value) {
    if (error) {
      promise.set_exception(error);
    } else {
      promise.set_value(std::move(value));
    }
  });
  return done.get();
}

inline void block_on(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> work) {
  std::promise<void> promise;
  std::future<void> done = promise.get_future();
  boost::asio::co_spawn(executor, std::move(work), [&promise](std::exception_ptr error) {
    if (error) {
      promise.set_exception(error);
    } else {
      promise.set_value();
    }
  });
  done.get();
}

}  // namespace base
