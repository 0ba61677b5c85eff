#pragma once
// AsyncLock: one holder at a time among coroutines, served in the order they asked; a coroutine
// that finds it taken is suspended (its thread goes on running the loop's other work). Used for
// the gateway session's turn, a gateway link's writers, a rate-limit bucket and the dump's
// one-at-a-time request. The lock is handed straight to the longest waiter, so nobody who asks
// later can slip in between.
//
// Executor: the loop that owns the lock; holders and waiters are coroutines on it, so it takes
// no lock of its own.

#include <cstddef>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "base/wait_queue.hpp"

namespace base {

class AsyncLock {
 public:
  // Proof of holding the lock; letting it go (destroying it) unlocks, so a coroutine dropped
  // while holding it does not keep the others waiting. A moved-from one holds nothing.
  class Held {
   public:
    Held(Held&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Held& operator=(Held&& other) noexcept {
      if (this != &other) {
        release();
        lock_ = std::exchange(other.lock_, nullptr);
      }
      return *this;
    }
    ~Held() { release(); }

   private:
    friend class AsyncLock;
    explicit Held(AsyncLock* lock) : lock_(lock) {}
    void release() {
      if (lock_ != nullptr) std::exchange(lock_, nullptr)->unlock();
    }
    AsyncLock* lock_;
  };

  AsyncLock() = default;
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // Waits, suspended, until the lock is free and this caller's turn has come. A cancelled wait
  // throws boost::system::system_error (operation_aborted) and leaves the queue.
  boost::asio::awaitable<Held> lock() {
    if (!held_) {
      held_ = true;
      co_return Held(this);
    }
    const Result<> turn = co_await waiters_.wait();
    if (!turn) throw boost::system::system_error(boost::asio::error::operation_aborted);
    co_return Held(this);  // handed over by the holder before
  }

  // Held, or handed to a waiter that has not resumed yet.
  bool held() const { return held_; }
  std::size_t waiting() const { return waiters_.size(); }

 private:
  // Hands the lock to the longest waiter, or frees it.
  void unlock() {
    if (!waiters_.wake_one()) held_ = false;
  }

  bool held_ = false;
  // A waiter dropped after the lock was handed to it passes it on.
  WaitQueue waiters_{[this] { unlock(); }};
};

}  // namespace base
