// A write that may block, awaited from a coroutine: the outcome comes back on the coroutine's
// loop, the loop goes on with its other work while the write waits, a write that hangs is given
// up on at its limit without holding up the next one, and hung writes are capped.

#include "base/blocking_write.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "base/console.hpp"
#include "base/loop.hpp"
#include "loop_thread.hpp"

namespace {

using namespace std::chrono_literals;

struct Outcome {
  base::Result<std::string> value;
  std::thread::id worked_on, resumed_on;
};

// A write that returns "written" once `released` is ready.
boost::asio::awaitable<Outcome> write_blocked(std::shared_future<void> released,
                                              std::chrono::steady_clock::duration limit = 10s) {
  // The worker thread may still be starting when a write that timed out is read here.
  struct Worker {
    std::mutex mutex;
    std::thread::id id;
  };
  auto worker = std::make_shared<Worker>();
  auto work = [released, worker] {
    {
      const std::lock_guard lock(worker->mutex);
      worker->id = std::this_thread::get_id();
    }
    released.wait();
    return std::string("written");
  };
  base::Result<std::string> value = co_await base::blocking_write(std::move(work), limit);
  Outcome out{std::move(value), {}, std::this_thread::get_id()};
  const std::lock_guard lock(worker->mutex);
  out.worked_on = worker->id;
  co_return out;
}

// Lets the held writes go when a test ends, however it went, so the loop can end.
struct Release {
  std::promise<void> promise;
  std::shared_future<void> future = promise.get_future().share();
  ~Release() { go(); }
  void go() {
    try {
      promise.set_value();
    } catch (const std::future_error&) {
    }
  }
};

TEST(BlockingWrite, TheLoopRunsOnWhileTheWriteBlocksAndGetsItsOutcome) {
  fixtures::LoopThread loop;
  Release release;
  std::future<Outcome> done =
      boost::asio::co_spawn(loop.executor(), write_blocked(release.future), boost::asio::use_future);
  // Other work on the loop finishes while the write is held.
  std::future<std::thread::id> other = boost::asio::post(
      loop.executor(), std::packaged_task<std::thread::id()>([] { return std::this_thread::get_id(); }));
  const bool loop_free = other.wait_for(10s) == std::future_status::ready;
  release.go();
  ASSERT_TRUE(loop_free) << "the loop waited for the write";
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  const Outcome out = done.get();
  ASSERT_TRUE(out.value.has_value()) << out.value.error().text;
  EXPECT_EQ(*out.value, "written");
  const std::thread::id loop_thread = other.get();
  EXPECT_EQ(out.resumed_on, loop_thread) << "resumed off its loop";
  EXPECT_NE(out.worked_on, loop_thread);
  EXPECT_NE(out.worked_on, std::this_thread::get_id());
}

// The console's writer is busy with a job that blocks: a write does not wait behind it.
TEST(BlockingWrite, DoesNotWaitForTheConsolesWriter) {
  fixtures::LoopThread loop;
  Release console_held, write_held;
  base::console_writer().post([held = console_held.future] { held.wait(); });
  write_held.go();
  std::future<Outcome> done =
      boost::asio::co_spawn(loop.executor(), write_blocked(write_held.future), boost::asio::use_future);
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready) << "the write waited for the console";
  EXPECT_TRUE(done.get().value.has_value());
}

TEST(BlockingWrite, AHungWriteFailsAtItsLimitAndTheNextOneIsServed) {
  fixtures::LoopThread loop;
  Release hung, next;
  const auto asked = std::chrono::steady_clock::now();
  std::future<Outcome> first =
      boost::asio::co_spawn(loop.executor(), write_blocked(hung.future, 200ms), boost::asio::use_future);
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready) << "the hung write was waited for";
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 200ms) << "given up before its limit";
  const Outcome timed_out = first.get();
  ASSERT_FALSE(timed_out.value.has_value());
  EXPECT_EQ(timed_out.value.error().text, "timed out after 200ms");

  // The first still hangs; the next write runs beside it.
  next.go();
  std::future<Outcome> second =
      boost::asio::co_spawn(loop.executor(), write_blocked(next.future), boost::asio::use_future);
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready) << "the next write waited for the hung one";
  const Outcome served = second.get();
  ASSERT_TRUE(served.value.has_value()) << served.value.error().text;
  EXPECT_EQ(*served.value, "written");
}

TEST(BlockingWrite, HungWritesAreCapped) {
  fixtures::LoopThread loop;
  Release hung;
  for (int i = 0; i < base::kMaxBlockingWrites; ++i) {
    std::future<Outcome> f =
        boost::asio::co_spawn(loop.executor(), write_blocked(hung.future, 10ms), boost::asio::use_future);
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.get().value.error().text, "timed out after 10ms");
  }
  std::future<Outcome> refused =
      boost::asio::co_spawn(loop.executor(), write_blocked(hung.future, 10s), boost::asio::use_future);
  ASSERT_EQ(refused.wait_for(5s), std::future_status::ready) << "a write past the cap was started";
  EXPECT_EQ(refused.get().value.error().text, "4 earlier writes still hang");

  // Once the hung ones end, writes are served again.
  hung.go();
  Release next;
  next.go();
  for (auto until = std::chrono::steady_clock::now() + 5s;
       base::detail::blocking_writes_running.load() > 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(1ms);
  }
  std::future<Outcome> later =
      boost::asio::co_spawn(loop.executor(), write_blocked(next.future), boost::asio::use_future);
  ASSERT_EQ(later.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(later.get().value.has_value());
}

}  // namespace
