#pragma once
// AsyncLock: mutual exclusion for coroutines. A coroutine that finds the lock taken is suspended
// (its thread goes on running the loop's other work) and gets the lock in the order it asked.
// Thread-safe, and owned by no executor: holders may run on different loops.

#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/chan.hpp"

namespace base {

class AsyncLock {
 public:
  // Proof of holding the lock; letting it go (destroying it) unlocks, so a coroutine dropped
  // while holding it does not keep the others waiting.
  class Held {
   public:
    Held(Held&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (lock_ != nullptr) (void)lock_->slot_.poll();
    }

   private:
    friend class AsyncLock;
    explicit Held(AsyncLock* lock) : lock_(lock) {}
    AsyncLock* lock_;
  };

  AsyncLock() = default;
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // Waits, suspended, until the lock is free and this caller's turn has come.
  boost::asio::awaitable<Held> lock() {
    co_await slot_.async_send(std::monostate{});
    co_return Held(this);
  }

 private:
  // One place: full while the lock is held. Waiting callers are the mailbox's queued senders,
  // which it serves in order as each holder takes its token back out.
  Chan<std::monostate> slot_{1};
};

}  // namespace base
