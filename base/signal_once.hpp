#pragma once
// SignalOnce: one thread waits until another says "done", once. The waiter sleeps in the kernel
// straight away unless it asks to spin first: most waits here (handler threads behind a rate
// limit or an HTTP answer) last milliseconds to minutes, where a spin would only burn CPU.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace base {

class SignalOnce {
 public:
  void notify() {
    std::lock_guard lock(mutex_);
    done_.store(true, std::memory_order_release);
    // Under the lock: the waiter may destroy this object as soon as it sees `done_`.
    ready_.notify_one();
  }

  void wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return done_.load(std::memory_order_relaxed); });
  }

  // False when `limit` passed first. Checks `spins` times without sleeping before it sleeps, for
  // a waiter that is likely to be told soon (a parked thread in a stream of messages).
  bool wait_for(std::chrono::milliseconds limit, int spins = 0) {
    for (int i = 0; i < spins; ++i) {
      if (done_.load(std::memory_order_acquire)) break;
      __builtin_ia32_pause();
    }
    std::unique_lock lock(mutex_);
    return ready_.wait_for(lock, limit, [this] { return done_.load(std::memory_order_relaxed); });
  }

  // Makes the signal usable for one more round (by the waiting side, after its wait).
  void reset() {
    std::lock_guard lock(mutex_);
    done_.store(false, std::memory_order_relaxed);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::atomic<bool> done_{false};  // written under `mutex_`; read without it only while spinning
};

}  // namespace base
