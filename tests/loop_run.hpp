#pragma once
// Runs coroutines on a test's own io_context from the test's thread, so a test steps the loop
// itself and every wait is visible: run_ready() runs what can run now and returns, leaving
// suspended coroutines where they are; run_to_end() runs one piece of work to its end.

#include <chrono>
#include <future>
#include <optional>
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

// Runs `io` until `done` is ready; throws std::logic_error when nothing is left to run before it
// is (the work waits for something the test never does), rather than hanging.
inline void run_until(boost::asio::io_context& io, std::future<void>& done) {
  auto ready = [&done] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  while (!ready()) {
    if (run_ready(io) == 0 && !ready()) throw std::logic_error("the coroutine waits for what never comes");
  }
  done.get();
}

// Spawns `work` on `io` and runs the loop until it ends; gives its result or rethrows.
inline void run_to_end(boost::asio::io_context& io, boost::asio::awaitable<void> work) {
  std::future<void> done = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
  run_until(io, done);
}

template <class T>
T run_to_end(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
  // Through a void coroutine, so T needs no default constructor (co_spawn's handler wants one).
  std::optional<T> result;
  run_to_end(io, [](boost::asio::awaitable<T> work, std::optional<T>& result) -> boost::asio::awaitable<void> {
    result.emplace(co_await std::move(work));
  }(std::move(work), result));
  return std::move(*result);
}

}  // namespace fixtures
