#pragma once
// Test helper: an event loop on a thread of its own, as the bot's session runs one, for the
// base layer's tests (which link no session).

#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace fixtures {

struct LoopThread {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
  std::thread thread{[this] { io.run(); }};

  LoopThread() = default;
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;
  // Waits for the work in progress to end (a test must not leave a coroutine waiting forever).
  ~LoopThread() {
    work.reset();
    thread.join();
  }
  boost::asio::any_io_executor executor() { return io.get_executor(); }
};

}  // namespace fixtures
