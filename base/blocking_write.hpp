#pragma once
// A write that may block (opening and writing a file), run from a coroutine without blocking its
// loop: the work goes to the process's writer thread (base/console.hpp), and the coroutine is
// resumed on its own executor with the outcome.
//
// Executor: the caller's loop, which must outlive the work; the work itself runs on the writer
// thread, behind the console's pending writes and jobs (a slow disk there delays console output,
// never the loop), so it must touch nothing that the loop owns.

#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/console.hpp"

namespace base {

// Runs `work` on the writer thread and gives back what it returned; its caller waits suspended.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> blocking_write(Work work) {
  using Result = std::invoke_result_t<Work&>;
  std::optional<Result> outcome;
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&outcome, &work](auto handler) {
        // Keeps the loop counted as busy until the outcome is back on it.
        auto guard = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        post_blocking_write([&outcome, &work, handler = std::move(handler), guard = std::move(guard)]() mutable {
          outcome.emplace(work());
          // The coroutine (and `outcome` in its frame) is touched again only on its loop.
          boost::asio::post(guard.get_executor(), std::move(handler));
          guard.reset();
        });
      },
      boost::asio::use_awaitable);
  co_return std::move(*outcome);
}

}  // namespace base
