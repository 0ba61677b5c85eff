#pragma once
// A write that may block (opening and writing a file), run from a coroutine without blocking its
// loop, and given up on after a time limit. Each write runs on a thread of its own, so neither the
// console's writer (base/console.hpp) nor an earlier write that still hangs (a named pipe nobody
// reads, a hung network file system) can hold it up, nor it them; the coroutine is resumed on its
// own executor with the outcome, or with an error once `limit` has passed.
//
// Executor: the caller's loop, which must outlive the work. The work runs on a thread
// `blocking-write` started for it and must touch nothing the loop owns; given up on, it goes on
// until its system call returns, and its outcome is dropped then. At most kMaxBlockingWrites run
// at once, so writes that hang for good cannot pile up threads without end.
//
// Error texts: "timed out after 5s" (the limit, in s or ms); "4 earlier writes still hang" when
// kMaxBlockingWrites are still running; "no thread for the write: <what>" when none can be started.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/as_values.hpp"
#include "base/error.hpp"

namespace base {

inline constexpr int kMaxBlockingWrites = 4;

namespace detail {

// The writes whose thread has not finished its work yet, across the process.
inline std::atomic<int> blocking_writes_running{0};

inline std::string duration_text(std::chrono::steady_clock::duration limit) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

}  // namespace detail

// Runs `work` on a thread of its own and gives back what it returned, or an error when it has not
// returned within `limit`; its caller waits suspended.
template <class Work>
boost::asio::awaitable<Result<std::invoke_result_t<Work&>>> blocking_write(Work work,
                                                                           std::chrono::steady_clock::duration limit) {
  using Value = std::invoke_result_t<Work&>;
  // The loop's alone (the thread only posts to it), and shared with the thread, which may outlive
  // the caller's frame.
  struct Shared {
    explicit Shared(const boost::asio::any_io_executor& executor) : timer(executor) {}
    boost::asio::steady_timer timer;
    std::optional<Value> outcome;
  };
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  auto shared = std::make_shared<Shared>(executor);
  if (detail::blocking_writes_running.fetch_add(1) >= kMaxBlockingWrites) {
    detail::blocking_writes_running.fetch_sub(1);
    co_return fail(std::to_string(kMaxBlockingWrites) + " earlier writes still hang");
  }
  shared->timer.expires_after(limit);
  try {
    std::thread([shared, work = std::move(work), guard = boost::asio::make_work_guard(executor)]() mutable {
      pthread_setname_np(pthread_self(), "blocking-write");
      // A pipe whose reader leaves fails the write (EPIPE) instead of ending the process.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      Value value = work();
      detail::blocking_writes_running.fetch_sub(1);
      // The outcome is touched only on the loop: there it ends the caller's wait.
      boost::asio::post(guard.get_executor(), [shared, value = std::move(value)]() mutable {
        shared->outcome.emplace(std::move(value));
        shared->timer.cancel();
      });
    }).detach();
  } catch (const std::system_error& e) {
    detail::blocking_writes_running.fetch_sub(1);
    co_return fail(std::string("no thread for the write: ") + e.what());
  }
  auto [ec] = co_await shared->timer.async_wait(kAsValues);
  (void)ec;  // cancelled by the outcome, or expired: the outcome says which
  if (shared->outcome) co_return std::move(*shared->outcome);
  co_return fail("timed out after " + detail::duration_text(limit));
}

}  // namespace base
