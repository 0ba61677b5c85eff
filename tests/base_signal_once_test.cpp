#include "base/signal_once.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(SignalOnce, ATellingBeforeTheWaitIsKept) {
  base::SignalOnce signal;
  signal.notify();
  signal.wait();
  EXPECT_TRUE(signal.wait_for(0ms));
}

TEST(SignalOnce, AWaitWithoutTellingEndsAtItsLimit) {
  base::SignalOnce signal;
  EXPECT_FALSE(signal.wait_for(20ms));
  EXPECT_FALSE(signal.wait_for(1ms, 1000));
  // A telling after a timed-out wait still reaches the next wait.
  signal.notify();
  EXPECT_TRUE(signal.wait_for(10s));
}

TEST(SignalOnce, WakesASleepingWaiterAndCanBeUsedAgain) {
  base::SignalOnce signal;
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> woken{false};
    std::thread waiter([&] {
      signal.wait();
      woken = true;
    });
    if (round % 2 == 0) std::this_thread::sleep_for(1ms);  // let it sleep in the kernel first
    signal.notify();
    waiter.join();
    EXPECT_TRUE(woken);
    signal.reset();
  }
}

TEST(SignalOnce, TheWaiterMayEndItsSignalAtOnce) {
  // Each signal lives on its waiter's stack and is gone as soon as the wait returns.
  std::vector<std::thread> waiters;
  std::vector<base::SignalOnce*> signals(64, nullptr);
  std::atomic<int> ready{0};
  for (int i = 0; i < 64; ++i) {
    waiters.emplace_back([&, i] {
      base::SignalOnce mine;
      signals[i] = &mine;
      ++ready;
      mine.wait();
    });
  }
  while (ready.load() != 64) std::this_thread::yield();
  for (base::SignalOnce* signal : signals) signal->notify();
  for (auto& waiter : waiters) waiter.join();
}

}  // namespace
