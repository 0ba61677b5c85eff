#pragma once
// WaitQueue: a FIFO of suspended coroutines. `co_await queue.wait()` suspends the caller at the
// tail; wake_one() and wake_all() resume waiters in the order they arrived, each through its own
// executor (posted, never resumed inside the waker's call). The locks, turns, rate-limit buckets
// and connection waits of the program are small states on top of it.
//
// A waiter is a node in its own coroutine's frame, so a wait costs no allocation beyond that
// frame. An Entry is the other kind of place in line: a record the queue owns, not a suspended
// coroutine, for a waiter that must keep only what it needs (a reply waiting for its bucket). A frame torn down while
// queued (its loop destroyed) unlinks itself and is never woken; a waiting coroutine cancelled through its cancellation
// slot leaves the queue, and its wait ends with the error "cancelled". A wake given to a waiter whose frame is torn
// down before it resumed is unclaimed: the queue's `on_unclaimed` then runs, so a turn handed to it passes on.
//
// Executor: the loop that owns the queue; every call, and every waiter, runs there. That is why
// it takes no lock. Destroying the queue leaves its waiters suspended, never woken.

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/error.hpp"

namespace base {

class WaitQueue {
 private:
  struct List;
  struct Node {
    virtual ~Node() = default;
    // Called by wake_one() once the node has left `waiting_`.
    virtual void woken(WaitQueue& queue) = 0;
    WaitQueue* queue = nullptr;  // null once the queue is gone
    List* list = nullptr;        // waiting_, woken_ (a waiter's wake not yet taken up), or none
    Node* prev = nullptr;
    Node* next = nullptr;
    void leave() {
      if (list != nullptr) list->remove(this);
    }
  };

 public:
  // A place in line that the queue owns. Woken, it leaves the queue and is handed back to itself
  // through on_woken(), from inside the waker's call: that must only post the work that follows,
  // never resume any inline. The queue's end destroys the entries still in line.
  class Entry : public Node {
   public:
    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() override { leave(); }

   protected:
    virtual void on_woken(std::unique_ptr<Entry> self) = 0;

   private:
    void woken(WaitQueue&) final { on_woken(std::unique_ptr<Entry>(this)); }
  };

  explicit WaitQueue(std::function<void()> on_unclaimed = {}) : on_unclaimed_(std::move(on_unclaimed)) {}
  ~WaitQueue() {
    // Entries are ours; suspended waiters belong to their coroutines.
    for (Node* node = waiting_.first; node != nullptr;) {
      Node* next = node->next;
      node->list = nullptr;
      node->queue = nullptr;
      if (auto* entry = dynamic_cast<Entry*>(node)) delete entry;
      node = next;
    }
    waiting_ = {};
    woken_.detach();
  }
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  // Returns once a wake reaches the caller; "cancelled" when its cancellation slot fired first.
  boost::asio::awaitable<Result<>> wait() {
    Waiter waiter(*this, co_await boost::asio::this_coro::executor);
    (void)co_await waiter.wake.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (!waiter.was_woken) co_return fail("cancelled");  // still queued: leaves as it goes
    waiter.leave();
    co_return Result<>{};
  }

  // Queues `entry` at the tail, as wait() queues a coroutine.
  void push(std::unique_ptr<Entry> entry) {
    entry->queue = this;
    waiting_.push_back(entry.release());
  }

  // Wakes the longest waiter; false when nobody waits.
  bool wake_one() {
    Node* first = waiting_.first;
    if (first == nullptr) return false;
    first->leave();
    first->woken(*this);
    return true;
  }
  void wake_all() {
    while (wake_one()) {
    }
  }

  bool empty() const { return waiting_.first == nullptr; }
  std::size_t size() const { return waiting_.size; }

 private:
  struct List {
    Node* first = nullptr;
    Node* last = nullptr;
    std::size_t size = 0;

    void push_back(Node* waiter) {
      waiter->list = this;
      waiter->prev = last;
      (last ? last->next : first) = waiter;
      last = waiter;
      ++size;
    }
    void remove(Node* waiter) {
      (waiter->prev ? waiter->prev->next : first) = waiter->next;
      (waiter->next ? waiter->next->prev : last) = waiter->prev;
      waiter->prev = waiter->next = nullptr;
      waiter->list = nullptr;
      --size;
    }
    void detach() {
      for (Node* waiter = first; waiter != nullptr; waiter = waiter->next) {
        waiter->list = nullptr;
        waiter->queue = nullptr;
      }
      first = last = nullptr;
      size = 0;
    }
  };

  // Lives in the frame of wait(); its timer never expires by itself: a wake cancels it.
  struct Waiter final : Node {
    Waiter(WaitQueue& queue, const boost::asio::any_io_executor& executor)
        : wake(executor, boost::asio::steady_timer::time_point::max()) {
      this->queue = &queue;
      queue.waiting_.push_back(this);
    }
    ~Waiter() override {
      if (list == nullptr) return;
      const bool unclaimed = list == &queue->woken_;
      leave();
      if (unclaimed && queue->on_unclaimed_) queue->on_unclaimed_();
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    void woken(WaitQueue& queue) override {
      queue.woken_.push_back(this);
      was_woken = true;
      wake.cancel();  // completes the wait through the waiter's executor
    }

    boost::asio::steady_timer wake;
    bool was_woken = false;
  };

  std::function<void()> on_unclaimed_;
  List waiting_;  // oldest first
  List woken_;    // woken, not yet resumed
};

}  // namespace base
