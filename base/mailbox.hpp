#pragma once
// Mailbox<T>: a mailbox of fixed capacity for the coroutines of one event loop, carrying values
// in the order they were put in; capacity 0 is a rendezvous (a sender waits until a receiver
// takes its value, a receiver until a sender offers one). A coroutine that must wait is
// suspended, its thread goes on running the loop; waiting senders and receivers are each served
// in the order they came. try_send and poll never wait.
//
// Executor: one loop, whose thread alone calls every operation; the mailbox is that loop's state
// and takes no lock. A waiter suspends on a timer of its own executor that never expires and is
// woken by that timer's cancel, so every wake-up is posted, never run inside the waker. A waiter
// whose coroutine is destroyed while it waits (its loop destroyed, say) takes itself out of the
// queue as its frame goes. A wait ended by a cancellation of the caller's own (a cancellation
// slot) throws boost::system::system_error with operation_aborted, as any Asio operation.

#include <cstddef>
#include <deque>
#include <optional>
#include <random>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace base {

template <class T>
class Mailbox {
 public:
  explicit Mailbox(std::size_t capacity) : capacity_(capacity) {}
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;
  // Waiters still queued are let go (they wait on until their loop drops them).
  ~Mailbox() {
    for (Queue* q : {&senders_, &receivers_}) {
      while (Waiter* w = q->pop_front()) w->owner = nullptr;
    }
  }

  // Buffers the value if there is room or, on a rendezvous, hands it to a receiver already
  // waiting; returns false (and drops the value) otherwise.
  bool try_send(T value) { return give(value); }
  // Takes a value without waiting; on a rendezvous it succeeds only when a sender is waiting.
  std::optional<T> poll() { return take(); }

  // Waits, suspended, until the value is buffered or, on a rendezvous, taken by a receiver.
  boost::asio::awaitable<void> send(T value) {
    if (give(value)) co_return;
    Waiter self(co_await boost::asio::this_coro::executor, this);
    self.value.emplace(std::move(value));
    senders_.push_back(&self);
    co_await self.wait();
  }
  // Waits, suspended, until a value is there (on a rendezvous: until a sender offers one).
  boost::asio::awaitable<T> receive() {
    if (std::optional<T> v = take()) co_return std::move(*v);
    Waiter self(co_await boost::asio::this_coro::executor, this);
    receivers_.push_back(&self);
    co_await self.wait();
    co_return std::move(*self.value);
  }

  // How many senders and receivers wait; for tests.
  std::size_t waiting() const { return senders_.size() + receivers_.size(); }
  // How many values are buffered; for tests.
  std::size_t buffered() const { return buffer_.size(); }

 private:
  struct Queue;
  // A waiting sender (its value in `value`) or receiver (`value` filled by the sender), living
  // in its coroutine's frame. Linked while it waits; `served` once its partner has come.
  struct Waiter {
    Waiter(boost::asio::any_io_executor ex, Mailbox* m)
        : timer(ex, boost::asio::steady_timer::time_point::max()), owner(m) {}
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    ~Waiter() {
      if (queue != nullptr && owner != nullptr) queue->unlink(this);
    }
    boost::asio::awaitable<void> wait() {
      (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (served) co_return;
      if (queue != nullptr && owner != nullptr) queue->unlink(this);
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
    // Called by the partner: out of the queue, then woken through the loop.
    void serve() {
      served = true;
      timer.cancel();
    }

    boost::asio::steady_timer timer;
    Mailbox* owner;
    std::optional<T> value;
    bool served = false;
    Queue* queue = nullptr;
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
  };
  // A FIFO of waiters linked through themselves, so one can leave from anywhere.
  struct Queue {
    Waiter* head = nullptr;
    Waiter* tail = nullptr;
    std::size_t count = 0;
    std::size_t size() const { return count; }
    void push_back(Waiter* w) {
      w->queue = this;
      w->prev = tail;
      w->next = nullptr;
      (tail != nullptr ? tail->next : head) = w;
      tail = w;
      ++count;
    }
    void unlink(Waiter* w) {
      (w->prev != nullptr ? w->prev->next : head) = w->next;
      (w->next != nullptr ? w->next->prev : tail) = w->prev;
      w->prev = w->next = nullptr;
      w->queue = nullptr;
      --count;
    }
    Waiter* pop_front() {
      Waiter* w = head;
      if (w != nullptr) unlink(w);
      return w;
    }
  };

  bool give(T& value) {
    if (Waiter* r = receivers_.pop_front()) {
      r->value.emplace(std::move(value));
      r->serve();
      return true;
    }
    if (buffer_.size() < capacity_) {
      buffer_.push_back(std::move(value));
      return true;
    }
    return false;
  }
  std::optional<T> take() {
    std::optional<T> out;
    if (!buffer_.empty()) {
      out.emplace(std::move(buffer_.front()));
      buffer_.pop_front();
      if (Waiter* s = senders_.pop_front()) {  // the buffer was full: the oldest sender's turn
        buffer_.push_back(std::move(*s->value));
        s->serve();
      }
    } else if (Waiter* s = senders_.pop_front()) {  // a rendezvous: straight from the sender
      out.emplace(std::move(*s->value));
      s->serve();
    }
    return out;
  }

  const std::size_t capacity_;
  std::deque<T> buffer_;
  // Receivers wait only while the buffer is empty and no sender waits; senders only while the
  // buffer is full (always, on a rendezvous).
  Queue senders_;
  Queue receivers_;
};

// The outcome of poll_either: which mailbox gave a value (0 none, 1 first, 2 second).
template <class A, class B>
struct EitherPolled {
  int which = 0;
  std::optional<A> first;
  std::optional<B> second;
};

namespace mailbox_detail {
// A fair coin per thread: a loop's thread keeps its own, no lock.
inline bool fair_coin() {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return (engine() >> 15 & 1u) != 0;
}
}  // namespace mailbox_detail

// Polls two mailboxes without waiting; when both are ready, takes from one chosen at random with
// equal chance and leaves the other untouched.
template <class A, class B>
EitherPolled<A, B> poll_either(Mailbox<A>& first, Mailbox<B>& second) {
  // Polling in a random order is enough: the mailbox polled first wins whenever it is ready.
  EitherPolled<A, B> out;
  auto try_first = [&] {
    out.first = first.poll();
    if (out.first) out.which = 1;
    return out.which != 0;
  };
  auto try_second = [&] {
    out.second = second.poll();
    if (out.second) out.which = 2;
    return out.which != 0;
  };
  if (mailbox_detail::fair_coin()) {
    if (!try_first()) try_second();
  } else {
    if (!try_second()) try_first();
  }
  return out;
}

}  // namespace base
