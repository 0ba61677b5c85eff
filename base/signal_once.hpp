#pragma once
// SignalOnce: one thread waits until another says "done", once. The waiter sleeps in the kernel
// straight away, without spinning first: the threads that wait on one (handler threads behind a
// rate limit or an HTTP answer, parked threads) wait for milliseconds to minutes, so a spin
// would only burn CPU.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace base {

class SignalOnce {
 public:
  void notify() {
    std::lock_guard lock(mutex_);
    done_ = true;
    // Under the lock: the waiter may destroy this object as soon as it sees `done_`.
    ready_.notify_one();
  }

  void wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return done_; });
  }

  // False when `limit` passed first.
  bool wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return ready_.wait_for(lock, limit, [this] { return done_; });
  }

  // Makes the signal usable for one more round (by the waiting side, after its wait).
  void reset() {
    std::lock_guard lock(mutex_);
    done_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool done_ = false;
};

}  // namespace base
