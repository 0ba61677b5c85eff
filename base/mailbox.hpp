#pragma once
// Mailbox<T>: a mailbox of fixed capacity for the coroutines of one event loop, carrying values
// in the order they were put in; capacity 0 is a rendezvous (a sender waits until a receiver
// takes its value, a receiver until a sender offers one). A coroutine that must wait is
// suspended, its thread goes on running the loop; waiting senders and receivers are each served
// in the order they came. try_send and poll never wait.
//
// Executor: one loop, whose thread alone calls every operation; the mailbox is that loop's state
// and takes no lock. Its waiting senders and receivers are two base::BasicWaitQueue lines, each
// place carrying its value: a wake is posted, never run inside the waker, and a waiter whose
// coroutine is destroyed while it waits (its loop destroyed, say) leaves its line as its frame
// goes. A wait ended by a cancellation of the caller's own (a cancellation slot) throws, as any
// Asio operation (base::throw_cancelled: the rule is in base/error.hpp).

#include <cstddef>
#include <deque>
#include <optional>
#include <random>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/wait_queue.hpp"

namespace base {

template <class T>
class Mailbox {
 public:
  explicit Mailbox(std::size_t capacity) : capacity_(capacity) {}
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;
  // Waiters still queued are let go (they wait on until their loop drops them).
  ~Mailbox() = default;

  // Buffers the value if there is room or, on a rendezvous, hands it to a receiver already
  // waiting; returns false (and drops the value) otherwise.
  bool try_send(T value) { return give(value); }
  // Takes a value without waiting; on a rendezvous it succeeds only when a sender is waiting.
  std::optional<T> poll() { return take(); }

  // Waits, suspended, until the value is buffered or, on a rendezvous, taken by a receiver.
  boost::asio::awaitable<void> send(T value) {
    if (give(value)) co_return;
    const typename Line::WaitResult sent = co_await senders_.wait(std::optional<T>(std::move(value)));
    if (!sent) throw_cancelled();
  }
  // Waits, suspended, until a value is there (on a rendezvous: until a sender offers one).
  boost::asio::awaitable<T> receive() {
    if (std::optional<T> v = take()) co_return std::move(*v);
    typename Line::WaitResult got = co_await receivers_.wait();
    if (!got) throw_cancelled();
    co_return std::move(**got);
  }

  // How many senders and receivers wait; for tests.
  std::size_t waiting() const { return senders_.size() + receivers_.size(); }
  // How many values are buffered; for tests.
  std::size_t buffered() const { return buffer_.size(); }

 private:
  // A waiting sender's place holds its value; a waiting receiver's, the slot its sender fills.
  using Line = BasicWaitQueue<std::optional<T>>;

  bool give(T& value) {
    if (receivers_.wake_one([&](std::optional<T>& slot) { slot.emplace(std::move(value)); })) return true;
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
      // The buffer was full: the oldest sender's turn.
      (void)senders_.wake_one([&](std::optional<T>& offered) { buffer_.push_back(std::move(*offered)); });
    } else {
      // A rendezvous: straight from the sender.
      (void)senders_.wake_one([&](std::optional<T>& offered) { out.emplace(std::move(*offered)); });
    }
    return out;
  }

  const std::size_t capacity_;
  std::deque<T> buffer_;
  // Receivers wait only while the buffer is empty and no sender waits; senders only while the
  // buffer is full (always, on a rendezvous).
  Line senders_;
  Line receivers_;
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
