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
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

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

  // A turn asked for by a record instead of a suspended coroutine (a WaitQueue::Entry, owned by
  // the lock's queue while it waits). When its turn comes, on_turn() gets the record back with
  // the lock, from inside the call that unlocked it (or inside ask()): it must only post the
  // work that holds it.
  class Turn : public WaitQueue::Entry {
   protected:
    virtual void on_turn(std::unique_ptr<Turn> self, Held held) = 0;

   private:
    friend class AsyncLock;
    void on_woken(std::unique_ptr<WaitQueue::Entry> self) final {
      on_turn(std::unique_ptr<Turn>(static_cast<Turn*>(self.release())), Held(lock_));
    }
    AsyncLock* lock_ = nullptr;
  };

  AsyncLock() = default;
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // Waits, suspended, until the lock is free and this caller's turn has come. A cancelled wait
  // throws (base::throw_cancelled) and leaves the queue.
  boost::asio::awaitable<Held> lock() {
    if (!held_) {
      held_ = true;
      co_return Held(this);
    }
    const Result<> turn = co_await waiters_.wait();
    if (!turn) throw_cancelled();
    co_return Held(this);  // handed over by the holder before
  }

  // Queues `turn` behind every earlier caller of lock() or ask(); at once its turn when free.
  void ask(std::unique_ptr<Turn> turn) {
    turn->lock_ = this;
    if (!held_) {
      held_ = true;
      Turn& asked = *turn;
      asked.on_turn(std::move(turn), Held(this));
      return;
    }
    waiters_.push(std::move(turn));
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
