// The wait queue on a loop the test steps itself: the order of wakes, that a wake is posted,
// and what becomes of waiters cancelled, torn down with their loop, or outliving the queue.

#include "base/wait_queue.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "loop_run.hpp"

namespace {

namespace asio = boost::asio;
using fixtures::run_ready;

// Waits once on `queue`, then notes `name` and how the wait ended.
asio::awaitable<void> wait_once(base::WaitQueue& queue, std::string name, std::vector<std::string>& woken) {
  base::Result<> waited = co_await queue.wait();
  std::string how;
  if (!waited) how = waited.error().is(base::ErrorKind::kCancelled) ? " cancelled" : " failed: " + waited.error().text;
  woken.push_back(name + how);
}

void spawn_waiters(asio::io_context& io, base::WaitQueue& queue, int count, std::vector<std::string>& woken) {
  for (int i = 0; i < count; ++i) asio::co_spawn(io, wait_once(queue, std::to_string(i), woken), asio::detached);
}

TEST(WaitQueue, WakesWaitersInTheOrderTheyArrived) {
  struct Case {
    const char* name;
    void (*wake)(base::WaitQueue&);
  };
  const Case cases[] = {
      {"one at a time",
       [](base::WaitQueue& queue) {
         while (queue.wake_one()) {
         }
       }},
      {"all at once", [](base::WaitQueue& queue) { queue.wake_all(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io{1};
    base::WaitQueue queue;
    std::vector<std::string> woken;
    spawn_waiters(io, queue, 5, woken);
    run_ready(io);
    EXPECT_EQ(queue.size(), 5u);
    EXPECT_TRUE(woken.empty());
    c.wake(queue);
    EXPECT_TRUE(queue.empty());
    run_ready(io);
    EXPECT_EQ(woken, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  }
}

TEST(WaitQueue, AWakeIsPostedAndReachesOnlyThoseAlreadyWaiting) {
  asio::io_context io{1};
  base::WaitQueue queue;
  std::vector<std::string> woken;
  spawn_waiters(io, queue, 2, woken);
  run_ready(io);
  EXPECT_TRUE(queue.wake_one());
  EXPECT_TRUE(woken.empty());  // not resumed inside the waker's call
  EXPECT_EQ(queue.size(), 1u);
  run_ready(io);
  EXPECT_EQ(woken, std::vector<std::string>{"0"});
  // A wake with nobody waiting is not kept for a later waiter.
  EXPECT_TRUE(queue.wake_one());
  EXPECT_FALSE(queue.wake_one());
  asio::co_spawn(io, wait_once(queue, "late", woken), asio::detached);
  run_ready(io);
  EXPECT_EQ(woken, (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(queue.size(), 1u);
  queue.wake_all();
  run_ready(io);
}

TEST(WaitQueue, ACancelledWaiterLeavesTheQueueAndItsWaitFails) {
  asio::io_context io{1};
  base::WaitQueue queue;
  std::vector<std::string> woken;
  asio::cancellation_signal cancel;
  asio::co_spawn(io, wait_once(queue, "0", woken), asio::detached);
  asio::co_spawn(io, wait_once(queue, "1", woken), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  asio::co_spawn(io, wait_once(queue, "2", woken), asio::detached);
  run_ready(io);
  cancel.emit(asio::cancellation_type::terminal);
  run_ready(io);
  EXPECT_EQ(woken, std::vector<std::string>{"1 cancelled"});
  EXPECT_EQ(queue.size(), 2u);
  queue.wake_one();
  queue.wake_one();
  run_ready(io);
  EXPECT_EQ(woken, (std::vector<std::string>{"1 cancelled", "0", "2"}));
}

// Run under ASan: a waiter whose frame is gone must not be reached by any later call.
TEST(WaitQueue, WaitersTornDownWithTheirLoopAreNeverWoken) {
  asio::io_context io{1};
  int unclaimed = 0;
  base::WaitQueue queue([&] { ++unclaimed; });
  std::vector<std::string> woken;
  asio::co_spawn(io, wait_once(queue, "first", woken), asio::detached);
  {
    asio::io_context doomed{1};
    spawn_waiters(doomed, queue, 3, woken);
    run_ready(doomed);
    asio::co_spawn(io, wait_once(queue, "last", woken), asio::detached);
    run_ready(io);
    EXPECT_EQ(queue.size(), 5u);
  }
  EXPECT_EQ(queue.size(), 2u);
  queue.wake_all();
  run_ready(io);
  EXPECT_EQ(woken, (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(unclaimed, 0);  // none of them had been woken
}

TEST(WaitQueue, AWakeWhoseWaiterIsTornDownBeforeItRanIsUnclaimed) {
  int unclaimed = 0;
  base::WaitQueue queue([&] { ++unclaimed; });
  std::vector<std::string> woken;
  {
    asio::io_context doomed{1};
    spawn_waiters(doomed, queue, 2, woken);
    run_ready(doomed);
    queue.wake_one();  // its resumption is posted, never run
  }
  EXPECT_EQ(unclaimed, 1);
  EXPECT_TRUE(woken.empty());
  EXPECT_TRUE(queue.empty());
}

TEST(WaitQueue, WaitersOutlivingTheQueueAreLeftAlone) {
  asio::io_context io{1};
  std::vector<std::string> woken;
  {
    auto queue = std::make_unique<base::WaitQueue>();
    spawn_waiters(io, *queue, 2, woken);
    run_ready(io);
    queue->wake_one();  // woken, not resumed yet
  }
  run_ready(io);
  EXPECT_EQ(woken, std::vector<std::string>{"0"});
  // The other one stays suspended until its loop is torn down, touching no queue then.
}

// A place in line that notes when it is woken, and whether it still exists.
class NotingEntry final : public base::WaitQueue::Entry {
 public:
  NotingEntry(std::string name, std::vector<std::string>& woken, int& alive)
      : name_(std::move(name)), woken_(woken), alive_(alive) {
    ++alive_;
  }
  ~NotingEntry() override { --alive_; }

 private:
  void on_woken(std::unique_ptr<base::WaitQueue::Entry>) override { woken_.push_back(name_); }
  std::string name_;
  std::vector<std::string>& woken_;
  int& alive_;
};

// Entries wait in the same line as coroutines; one is handed back (and, here, dropped) within the
// wake that reaches it, and those still in line end with the queue.
TEST(WaitQueue, EntriesKeepTheirPlaceAmongWaitersAndEndWithTheQueue) {
  asio::io_context io{1};
  std::vector<std::string> woken;
  int alive = 0;
  {
    base::WaitQueue queue;
    asio::co_spawn(io, wait_once(queue, "coroutine 0", woken), asio::detached);
    run_ready(io);
    queue.push(std::make_unique<NotingEntry>("entry 1", woken, alive));
    asio::co_spawn(io, wait_once(queue, "coroutine 2", woken), asio::detached);
    run_ready(io);
    queue.push(std::make_unique<NotingEntry>("entry 3", woken, alive));
    queue.push(std::make_unique<NotingEntry>("entry 4", woken, alive));
    EXPECT_EQ(queue.size(), 5u);

    queue.wake_one();
    queue.wake_one();
    EXPECT_EQ(woken, std::vector<std::string>{"entry 1"});  // the coroutine's wake is posted
    EXPECT_EQ(alive, 2);
    queue.wake_one();
    queue.wake_one();
    run_ready(io);
    EXPECT_EQ(woken, (std::vector<std::string>{"entry 1", "entry 3", "coroutine 0", "coroutine 2"}));
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);  // "entry 4" was still in line
}

}  // namespace
