#include "base/thread_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Polls `done` for up to ten seconds: threads of the cache report back asynchronously.
template <class Predicate>
bool eventually(Predicate done) {
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

TEST(ThreadCache, TasksThatBlockDoNotHoldUpLaterOnes) {
  // 200 tasks that all wait for one another can only finish when every one runs at the same time.
  base::ThreadCache cache;
  constexpr int kTasks = 200;
  std::latch all_running(kTasks);
  std::atomic<int> finished{0};
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(cache.run([&] {
      all_running.arrive_and_wait();
      ++finished;
    }));
  }
  EXPECT_TRUE(eventually([&] { return finished.load() == kTasks; }));
}

TEST(ThreadCache, AFinishedThreadTakesTheNextTask) {
  base::ThreadCache cache;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 20; ++i) {
    std::atomic<bool> ran{false};
    ASSERT_TRUE(cache.run([&] {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
      ran = true;
    }));
    ASSERT_TRUE(eventually([&] { return ran.load() && cache.parked() == 1; }));
  }
  EXPECT_EQ(threads.size(), 1u);
}

TEST(ThreadCache, ParkedThreadsEndAfterTheIdleTime) {
  base::ThreadCache cache({.stack_size = 128 * 1024, .idle_time = 50ms});
  std::latch started(8);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(cache.run([&] { started.count_down(); }));
  started.wait();
  EXPECT_TRUE(eventually([&] { return cache.parked() == 0; }));
  // And the cache still starts new ones afterwards.
  std::atomic<bool> ran{false};
  ASSERT_TRUE(cache.run([&] { ran = true; }));
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(ThreadCache, TaskCapturesAreReleasedWhenTheTaskEnds) {
  base::ThreadCache cache;
  auto token = std::make_shared<int>(7);
  std::weak_ptr<int> watch = token;
  ASSERT_TRUE(cache.run([token = std::move(token)] {}));
  EXPECT_TRUE(eventually([&] { return watch.expired(); }));
}

TEST(ThreadCache, ARunningTaskOutlivesTheCache) {
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  {
    base::ThreadCache cache;
    ASSERT_TRUE(cache.run([&] {
      while (!release) std::this_thread::sleep_for(1ms);
      finished = true;
    }));
  }
  release = true;
  EXPECT_TRUE(eventually([&] { return finished.load(); }));
}

}  // namespace
