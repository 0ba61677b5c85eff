// The lock on a loop the test steps itself: one holder at a time in the order asked, the hold
// released by its destruction, and turns handed to waiters cancelled or torn down.

#include "base/async_lock.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/wait_queue.hpp"
#include "loop_run.hpp"

namespace {

namespace asio = boost::asio;
using fixtures::run_ready;

// Takes the lock, notes it, and holds it until `go` is woken.
asio::awaitable<void> hold(base::AsyncLock& lock, base::WaitQueue& go, std::string name,
                           std::vector<std::string>& journal) {
  try {
    const base::AsyncLock::Held held = co_await lock.lock();
    journal.push_back(name + " in");
    (void)co_await go.wait();
    journal.push_back(name + " out");
  } catch (const boost::system::system_error&) {
    journal.push_back(name + " cancelled");
  }
}

class AsyncLockTest : public ::testing::Test {
 protected:
  void spawn(std::string name) { asio::co_spawn(io_, hold(lock_, go_, std::move(name), journal_), asio::detached); }
  // Lets every holder that gets the lock go on out of it, one after another.
  void let_all_go() {
    do {
      go_.wake_all();
    } while (run_ready(io_) > 0);
  }

  asio::io_context io_{1};
  base::AsyncLock lock_;
  base::WaitQueue go_;
  std::vector<std::string> journal_;
};

TEST_F(AsyncLockTest, OneHolderAtATimeInTheOrderAsked) {
  for (const char* name : {"1", "2", "3", "4"}) spawn(name);
  run_ready(io_);
  EXPECT_EQ(journal_, std::vector<std::string>{"1 in"});
  EXPECT_EQ(lock_.waiting(), 3u);
  let_all_go();
  EXPECT_EQ(journal_, (std::vector<std::string>{"1 in", "1 out", "2 in", "2 out", "3 in", "3 out", "4 in", "4 out"}));
  EXPECT_FALSE(lock_.held());
}

TEST_F(AsyncLockTest, NobodyAskingLaterSlipsInBeforeTheOneItWasHandedTo) {
  spawn("1");
  spawn("2");
  run_ready(io_);
  go_.wake_all();  // "1" lets go, handing the lock to "2", which has not run yet
  run_ready(io_);
  spawn("3");
  let_all_go();
  EXPECT_EQ(journal_, (std::vector<std::string>{"1 in", "1 out", "2 in", "2 out", "3 in", "3 out"}));
}

TEST_F(AsyncLockTest, OnlyTheLastHoldUnlocks) {
  std::optional<base::AsyncLock::Held> first;
  fixtures::run_to_end(io_,
                       [](base::AsyncLock& lock, std::optional<base::AsyncLock::Held>& first) -> asio::awaitable<void> {
                         first.emplace(co_await lock.lock());
                       }(lock_, first));
  spawn("2");
  run_ready(io_);
  std::optional<base::AsyncLock::Held> moved(std::move(*first));
  first.reset();  // the moved-from hold must not unlock
  run_ready(io_);
  EXPECT_TRUE(journal_.empty());
  moved.reset();
  run_ready(io_);
  EXPECT_EQ(journal_, std::vector<std::string>{"2 in"});
  let_all_go();
}

TEST_F(AsyncLockTest, ACancelledWaiterThrowsAndTheTurnSkipsIt) {
  spawn("1");
  asio::cancellation_signal cancel;
  asio::co_spawn(io_, hold(lock_, go_, "2", journal_), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  spawn("3");
  run_ready(io_);
  cancel.emit(asio::cancellation_type::terminal);
  run_ready(io_);
  EXPECT_EQ(lock_.waiting(), 1u);
  let_all_go();
  EXPECT_EQ(journal_, (std::vector<std::string>{"1 in", "2 cancelled", "1 out", "3 in", "3 out"}));
}

// Coroutines torn down with their loop (as the session's are when it ends) give back whatever
// they held: the lock, a place in the queue, or a turn handed to them that they never took up.
TEST_F(AsyncLockTest, HoldersTornDownWithTheirLoopNeverKeepTheLock) {
  enum class Dropped { kHolder, kQueued, kHandedOver };
  for (Dropped dropped : {Dropped::kHolder, Dropped::kQueued, Dropped::kHandedOver}) {
    SCOPED_TRACE(static_cast<int>(dropped));
    journal_.clear();
    if (dropped != Dropped::kHolder) spawn("first");
    run_ready(io_);
    {
      asio::io_context doomed{1};
      asio::co_spawn(doomed, hold(lock_, go_, "doomed", journal_), asio::detached);
      run_ready(doomed);
      if (dropped == Dropped::kHandedOver) {
        go_.wake_all();
        run_ready(io_);  // "first" lets go: the lock is handed to "doomed", which never runs again
      }
    }
    EXPECT_EQ(lock_.waiting(), 0u);
    if (dropped == Dropped::kQueued) {
      go_.wake_all();
      run_ready(io_);
    }
    EXPECT_FALSE(lock_.held());
    spawn("next");
    run_ready(io_);
    EXPECT_EQ(journal_.back(), "next in");
    let_all_go();
  }
}

// A turn asked for by a record: it notes the turn and keeps the lock until the test lets go.
class Noting final : public base::AsyncLock::Turn {
 public:
  Noting(std::string name, std::vector<std::string>& journal, std::vector<base::AsyncLock::Held>& holds, bool& alive)
      : name_(std::move(name)), journal_(journal), holds_(holds), alive_(alive) {
    alive_ = true;
  }
  ~Noting() override { alive_ = false; }

 private:
  void on_turn(std::unique_ptr<base::AsyncLock::Turn>, base::AsyncLock::Held held) override {
    journal_.push_back(name_ + " in");
    holds_.push_back(std::move(held));
  }
  std::string name_;
  std::vector<std::string>& journal_;
  std::vector<base::AsyncLock::Held>& holds_;
  bool& alive_;
};

// Records and coroutines share one line: each gets the lock in the order it asked, a record
// within the call that hands the lock on.
TEST_F(AsyncLockTest, TurnsAskedByRecordsKeepTheirPlaceAmongCoroutines) {
  std::vector<base::AsyncLock::Held> holds;
  bool first_alive = false, second_alive = false;
  lock_.ask(std::make_unique<Noting>("record 1", journal_, holds, first_alive));
  EXPECT_EQ(journal_, std::vector<std::string>{"record 1 in"});  // a free lock: at once
  EXPECT_FALSE(first_alive);                                     // and nobody kept the record
  spawn("coroutine 2");
  run_ready(io_);
  lock_.ask(std::make_unique<Noting>("record 3", journal_, holds, second_alive));
  spawn("coroutine 4");
  run_ready(io_);
  EXPECT_EQ(lock_.waiting(), 3u);
  EXPECT_TRUE(second_alive);  // waiting in line, owned by it

  holds.clear();  // record 1 lets go
  run_ready(io_);
  go_.wake_all();
  run_ready(io_);  // coroutine 2 lets go, handing the lock to record 3 within its call
  EXPECT_EQ(journal_.back(), "record 3 in");
  EXPECT_EQ(holds.size(), 1u);
  holds.clear();
  let_all_go();
  EXPECT_EQ(journal_, (std::vector<std::string>{"record 1 in", "coroutine 2 in", "coroutine 2 out", "record 3 in",
                                                "coroutine 4 in", "coroutine 4 out"}));
  EXPECT_FALSE(lock_.held());
}

}  // namespace
