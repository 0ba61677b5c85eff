// A write that may block, awaited from a coroutine: the outcome comes back on the coroutine's
// loop, and the loop goes on with its other work while the write waits.

#include "base/blocking_write.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "base/loop.hpp"
#include "loop_thread.hpp"

namespace {

using namespace std::chrono_literals;

struct Outcome {
  std::string value;
  std::thread::id worked_on, resumed_on;
};

boost::asio::awaitable<Outcome> write_blocked(std::shared_future<void> released) {
  Outcome out;
  auto work = [released, &out] {
    out.worked_on = std::this_thread::get_id();
    released.wait();
    return std::string("written");
  };
  out.value = co_await base::blocking_write(std::move(work));
  out.resumed_on = std::this_thread::get_id();
  co_return out;
}

TEST(BlockingWrite, TheLoopRunsOnWhileTheWriteBlocksAndGetsItsOutcome) {
  fixtures::LoopThread loop;
  std::promise<void> release;
  std::future<Outcome> done =
      boost::asio::co_spawn(loop.executor(), write_blocked(release.get_future().share()), boost::asio::use_future);
  // Other work on the loop finishes while the write is held.
  std::future<std::thread::id> other = boost::asio::post(
      loop.executor(), std::packaged_task<std::thread::id()>([] { return std::this_thread::get_id(); }));
  const bool loop_free = other.wait_for(10s) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(loop_free) << "the loop waited for the write";
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  const Outcome out = done.get();
  EXPECT_EQ(out.value, "written");
  const std::thread::id loop_thread = other.get();
  EXPECT_EQ(out.resumed_on, loop_thread) << "resumed off its loop";
  EXPECT_NE(out.worked_on, loop_thread);
  EXPECT_NE(out.worked_on, std::this_thread::get_id());
}

}  // namespace
