#pragma once
// WaitQueue: a FIFO of suspended coroutines. `co_await queue.wait()` suspends the caller at the
// tail; wake_one() and wake_all() resume waiters in the order they arrived, each through its own
// executor (posted, never resumed inside the waker's call). The locks, turns, rate-limit buckets
// and connection waits of the program are small states on top of it.
//
// A waiter is a node in its own coroutine's frame, so a wait costs no allocation beyond that
// frame. A frame torn down while queued (its loop destroyed) unlinks itself and is never woken;
// a waiting coroutine cancelled through its cancellation slot leaves the queue, and its wait
// ends with the error "cancelled". A wake given to a waiter whose frame is torn down before it
// resumed is unclaimed: the queue's `on_unclaimed` then runs, so a turn handed to it passes on.
//
// Executor: the loop that owns the queue; every call, and every waiter, runs there. That is why
// it takes no lock. Destroying the queue leaves its waiters suspended, never woken.

#include <cstddef>
#include <functional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/error.hpp"

namespace base {

class WaitQueue {
 public:
  explicit WaitQueue(std::function<void()> on_unclaimed = {}) : on_unclaimed_(std::move(on_unclaimed)) {}
  ~WaitQueue() {
    waiting_.detach();
    woken_.detach();
  }
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  // Returns once a wake reaches the caller; "cancelled" when its cancellation slot fired first.
  boost::asio::awaitable<Result<>> wait() {
    Waiter waiter(*this, co_await boost::asio::this_coro::executor);
    (void)co_await waiter.wake.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (!waiter.woken) co_return fail("cancelled");  // still queued: leaves as it goes
    waiter.leave();
    co_return Result<>{};
  }

  // Wakes the longest waiter; false when nobody waits.
  bool wake_one() {
    Waiter* first = waiting_.first;
    if (first == nullptr) return false;
    first->leave();
    woken_.push_back(first);
    first->woken = true;
    first->wake.cancel();  // completes the wait through the waiter's executor
    return true;
  }
  void wake_all() {
    while (wake_one()) {
    }
  }

  bool empty() const { return waiting_.first == nullptr; }
  std::size_t size() const { return waiting_.size; }

 private:
  struct Waiter;
  struct List {
    Waiter* first = nullptr;
    Waiter* last = nullptr;
    std::size_t size = 0;

    void push_back(Waiter* waiter) {
      waiter->list = this;
      waiter->prev = last;
      (last ? last->next : first) = waiter;
      last = waiter;
      ++size;
    }
    void remove(Waiter* waiter) {
      (waiter->prev ? waiter->prev->next : first) = waiter->next;
      (waiter->next ? waiter->next->prev : last) = waiter->prev;
      waiter->prev = waiter->next = nullptr;
      waiter->list = nullptr;
      --size;
    }
    void detach() {
      for (Waiter* waiter = first; waiter != nullptr; waiter = waiter->next) {
        waiter->list = nullptr;
        waiter->queue = nullptr;
      }
      first = last = nullptr;
      size = 0;
    }
  };

  // Lives in the frame of wait(); its timer never expires by itself: a wake cancels it.
  struct Waiter {
    Waiter(WaitQueue& queue, const boost::asio::any_io_executor& executor)
        : queue(&queue), wake(executor, boost::asio::steady_timer::time_point::max()) {
      queue.waiting_.push_back(this);
    }
    ~Waiter() {
      if (list == nullptr) return;
      const bool unclaimed = list == &queue->woken_;
      leave();
      if (unclaimed && queue->on_unclaimed_) queue->on_unclaimed_();
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    void leave() {
      if (list != nullptr) list->remove(this);
    }

    WaitQueue* queue;  // null once the queue is gone
    boost::asio::steady_timer wake;
    List* list = nullptr;  // waiting_, woken_ (its wake not yet taken up), or none
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
    bool woken = false;
  };

  std::function<void()> on_unclaimed_;
  List waiting_;  // oldest first
  List woken_;    // woken, not yet resumed
};

}  // namespace base
