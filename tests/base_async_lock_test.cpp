#include "base/async_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/chan.hpp"
#include "base/loop.hpp"
#include "loop_thread.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// What the holders did, in order; written by coroutines on several loops.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> read() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// Takes the lock, then holds it until `gate` lets it go.
asio::awaitable<void> hold(base::AsyncLock& lock, base::Chan<int>& gate, std::string name, Journal& journal) {
  const base::AsyncLock::Held held = co_await lock.lock();
  journal.add(name + " in");
  (void)co_await gate.async_receive();
  journal.add(name + " out");
}

template <class F>
bool eventually(F attempt) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (attempt()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(AsyncLock, OneHolderAtATimeInTheOrderAsked) {
  // Holders on one loop and on another: the lock serves them all in turn.
  fixtures::LoopThread a, b;
  base::AsyncLock lock;
  base::Chan<int> gate(0);
  Journal journal;
  asio::co_spawn(a.executor(), hold(lock, gate, "1", journal), asio::detached);
  ASSERT_TRUE(eventually([&] { return journal.read().size() == 1; }));
  asio::co_spawn(b.executor(), hold(lock, gate, "2", journal), asio::detached);
  std::this_thread::sleep_for(20ms);  // lets "2" queue before "3"
  asio::co_spawn(a.executor(), hold(lock, gate, "3", journal), asio::detached);
  std::this_thread::sleep_for(20ms);

  // Those waiting hold up neither loop.
  EXPECT_TRUE(base::block_on(a.executor(), []() -> asio::awaitable<bool> { co_return true; }()));
  EXPECT_TRUE(base::block_on(b.executor(), []() -> asio::awaitable<bool> { co_return true; }()));
  EXPECT_EQ(journal.read(), std::vector<std::string>{"1 in"});

  for (int i = 0; i < 3; ++i) gate.send(i);
  ASSERT_TRUE(eventually([&] { return journal.read().size() == 6; }));
  EXPECT_EQ(journal.read(), (std::vector<std::string>{"1 in", "1 out", "2 in", "2 out", "3 in", "3 out"}));
}

// Lets the loop's other work run once.
asio::awaitable<void> yield_once() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

asio::awaitable<void> enter(base::AsyncLock& lock, std::atomic<bool>& entered) {
  const base::AsyncLock::Held held = co_await lock.lock();
  entered = true;
}

TEST(AsyncLock, OnlyTheLastHoldUnlocks) {
  fixtures::LoopThread loop;
  base::AsyncLock lock;
  std::atomic<bool> entered{false};
  const bool early =
      base::block_on(loop.executor(), [](base::AsyncLock& lock, std::atomic<bool>& entered) -> asio::awaitable<bool> {
        std::optional<base::AsyncLock::Held> first(co_await lock.lock());
        asio::co_spawn(co_await asio::this_coro::executor, enter(lock, entered), asio::detached);
        co_await yield_once();  // the other coroutine now waits for the lock
        base::AsyncLock::Held moved = std::move(*first);
        first.reset();  // the moved-from hold must not unlock
        for (int i = 0; i < 5; ++i) co_await yield_once();
        co_return entered.load();
      }(lock, entered));
  EXPECT_FALSE(early);
  ASSERT_TRUE(eventually([&] { return entered.load(); }));
}

}  // namespace
