#pragma once
// Runs coroutines on a test's own io_context from the test's thread, so a test steps the loop
// itself and every wait is visible: run_ready() runs what can run now and returns, leaving
// suspended coroutines where they are; run_to_end() runs one piece of work to its end.

#include <chrono>
#include <future>
#include <stdexcept>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace fixtures {

// Runs every handler that is ready on `io`, and those they make ready, then returns.
inline std::size_t run_ready(boost::asio::io_context& io) {
  io.restart();
  return io.poll();
}

// Spawns `work` on `io` and runs the loop until it ends; gives its result or rethrows. Throws
// std::logic_error when the work stays suspended with nothing left to run (it waits for something
// the test never does), rather than hanging.
template <class T>
T run_to_end(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
  std::future<T> done = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (run_ready(io) == 0 && done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      throw std::logic_error("the coroutine waits for what never comes");
    }
  }
  return done.get();
}

}  // namespace fixtures
