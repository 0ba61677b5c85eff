#pragma once
// WaitQueue: the one FIFO of suspended coroutines on a loop. `co_await queue.wait()` suspends the
// caller at the tail; wake_one() and wake_all() resume waiters in the order they arrived, each
// through its own executor (posted, never resumed inside the waker's call). The locks, turns,
// mailboxes, rate-limit buckets, the connection pool's hand-over and the shared name look-ups
// are small states on top of it.
//
// A place in line may carry an item (BasicWaitQueue<Item>): what a waiting sender offers, or the
// slot a waker fills for a receiver (a value, a connection). wake_one(serve) lets the waker reach
// the longest waiter's item before it wakes it, and the wait gives the item back.
//
// A waiter is a node in its own coroutine's frame, so a wait costs no allocation beyond that
// frame. An Entry is the other kind of place in line: a record the queue owns, not a suspended
// coroutine, for a waiter that must keep only what it needs (a reply waiting for its bucket). A
// frame torn down while queued (its loop destroyed) unlinks itself and is never woken; a waiting
// coroutine cancelled through its cancellation slot leaves the queue, and its wait ends with
// base::cancelled(). A wake given to a waiter whose frame is torn down before it resumed is
// unclaimed: the queue's `on_unclaimed` then runs with the item, so a turn handed to it passes on.
//
// Executor: the loop that owns the queue; every call, and every waiter, runs there. That is why
// it takes no lock. Destroying the queue leaves its waiters suspended, never woken.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/as_values.hpp"
#include "base/error.hpp"

namespace base {

// The item of a place in line that carries none.
struct NoItem {};

template <class Item = NoItem>
class BasicWaitQueue {
 private:
  struct List;
  struct Node {
    virtual ~Node() = default;
    // Called by wake_one() once the node has left `waiting_`.
    virtual void woken(BasicWaitQueue& queue) = 0;
    BasicWaitQueue* queue = nullptr;  // null once the queue is gone
    List* list = nullptr;             // waiting_, woken_ (a waiter's wake not yet taken up), or none
    Node* prev = nullptr;
    Node* next = nullptr;
    Item item{};
    void leave() {
      if (list != nullptr) list->remove(this);
    }
  };

 public:
  // What wait() gives: the item, or nothing to give on a queue without items.
  using WaitResult = std::conditional_t<std::is_same_v<Item, NoItem>, Result<>, Result<Item>>;

  // A place in line that the queue owns. Woken, it leaves the queue and is handed back to itself
  // through on_woken(), from inside the waker's call: that must only post the work that follows,
  // never resume any inline. The queue's end destroys the entries still in line.
  class Entry : public Node {
   public:
    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() override { this->leave(); }

   protected:
    virtual void on_woken(std::unique_ptr<Entry> self) = 0;

   private:
    void woken(BasicWaitQueue&) final { on_woken(std::unique_ptr<Entry>(this)); }
  };

  BasicWaitQueue() = default;
  // `on_unclaimed` takes the unclaimed wake's item, or nothing.
  template <class F>
  explicit BasicWaitQueue(F on_unclaimed) {
    if constexpr (std::is_invocable_v<F&>) {
      on_unclaimed_ = [f = std::move(on_unclaimed)](Item&&) mutable { f(); };
    } else {
      on_unclaimed_ = std::move(on_unclaimed);
    }
  }
  ~BasicWaitQueue() {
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
  BasicWaitQueue(const BasicWaitQueue&) = delete;
  BasicWaitQueue& operator=(const BasicWaitQueue&) = delete;

  // Returns once a wake reaches the caller, with the item as the waker left it; base::cancelled()
  // when its cancellation slot fired first.
  boost::asio::awaitable<WaitResult> wait(Item item = {}) {
    Waiter waiter(*this, co_await boost::asio::this_coro::executor, std::move(item));
    (void)co_await waiter.own.async_wait(kAsValues);
    if (!waiter.was_woken) co_return cancelled();  // still queued: leaves as it goes
    waiter.leave();
    if constexpr (std::is_same_v<Item, NoItem>) {
      co_return Result<>{};
    } else {
      co_return std::move(waiter.item);
    }
  }

  // As wait() without an item, suspended on the caller's `timer` until `deadline` at the latest:
  // an error of kind kTimedOut when the deadline came first, base::cancelled() when
  // `timer.cancel()` or the cancellation slot did. For waits that guard real I/O, which stay on
  // the steady clock.
  boost::asio::awaitable<Result<>> wait_until(boost::asio::steady_timer& timer,
                                              std::chrono::steady_clock::time_point deadline) {
    Waiter waiter(*this, co_await boost::asio::this_coro::executor, Item{}, &timer);
    timer.expires_at(deadline);
    auto [ec] = co_await timer.async_wait(kAsValues);
    if (waiter.was_woken) {
      waiter.leave();
      co_return Result<>{};
    }
    if (ec == boost::asio::error::operation_aborted) co_return cancelled();
    co_return fail("timed out", ErrorKind::kTimedOut);
  }

  // Queues `entry` at the tail, as wait() queues a coroutine.
  void push(std::unique_ptr<Entry> entry) {
    entry->queue = this;
    waiting_.push_back(entry.release());
  }

  // Wakes the longest waiter; false when nobody waits.
  bool wake_one() {
    return wake_one([](Item&) {});
  }
  // The same, letting `serve(Item&)` take or fill the waiter's item first.
  template <class Serve>
  bool wake_one(Serve&& serve) {
    Node* first = waiting_.first;
    if (first == nullptr) return false;
    first->leave();
    serve(first->item);
    first->woken(*this);
    return true;
  }
  void wake_all() {
    while (wake_one()) {
    }
  }

  // Visits the item of each waiter woken that has not resumed yet, in the order they were woken.
  template <class Visit>
  void for_each_woken(Visit&& visit) {
    for (Node* node = woken_.first; node != nullptr; node = node->next) visit(node->item);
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

  // Lives in the frame of its wait. Woken by a cancel of the timer it waits on: its own, which
  // never expires by itself, or the caller's, which expires at the caller's deadline.
  struct Waiter final : Node {
    Waiter(BasicWaitQueue& queue, const boost::asio::any_io_executor& executor, Item item,
           boost::asio::steady_timer* timer = nullptr)
        : own(executor, boost::asio::steady_timer::time_point::max()), wake(timer != nullptr ? *timer : own) {
      this->queue = &queue;
      this->item = std::move(item);
      queue.waiting_.push_back(this);
    }
    ~Waiter() override {
      if (this->list == nullptr) return;
      const bool unclaimed = this->list == &this->queue->woken_;
      BasicWaitQueue& queue = *this->queue;
      this->leave();
      if (unclaimed && queue.on_unclaimed_) queue.on_unclaimed_(std::move(this->item));
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    void woken(BasicWaitQueue& queue) override {
      queue.woken_.push_back(this);
      was_woken = true;
      wake.cancel();  // completes the wait through the waiter's executor
    }

    boost::asio::steady_timer own;
    boost::asio::steady_timer& wake;
    bool was_woken = false;
  };

  std::function<void(Item&&)> on_unclaimed_;
  List waiting_;  // oldest first
  List woken_;    // woken, not yet resumed
};

using WaitQueue = BasicWaitQueue<>;

}  // namespace base
