#pragma once
// Chan<T>: a mailbox of fixed capacity carrying values in order; capacity 0 is a rendezvous.
// Thread-safe; every operation takes the mailbox's own mutex only for its own duration. Threads
// block in send/receive; coroutines suspend in async_send/async_receive, queued with the blocked
// threads in one order, and are resumed through their own executor by whichever side (thread or
// coroutine) serves them. Owned by no executor.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace base {

template <class T>
class Chan {
 public:
  explicit Chan(std::size_t capacity) : capacity_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Blocks until the value is buffered or, on a rendezvous, until a receiver has taken it.
  // Waits forever when nobody ever receives.
  void send(T value);
  // Buffers the value if there is room or, on a rendezvous, hands it to a receiver already
  // waiting; returns false (and drops the value) otherwise. Never waits.
  bool try_send(T value);
  // Blocks until a value is available (on a rendezvous: until a sender offers one).
  // Waits forever when nobody ever sends.
  T receive();
  // Takes a value without waiting; on a rendezvous it succeeds only when a sender is waiting.
  std::optional<T> poll();

  // As send and receive, for a coroutine: it is suspended instead of its thread blocked, and
  // resumed on its own executor, which must outlive the wait (a wait nobody serves lasts
  // forever). Waiting coroutines and blocked threads are served in one order.
  boost::asio::awaitable<void> async_send(T value);
  boost::asio::awaitable<T> async_receive();

  // How many senders and receivers wait, threads and coroutines alike; for tests.
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return senders_.size() + receivers_.size();
  }

 private:
  // A suspended coroutine's completion handler, whatever its type.
  struct Resume {
    virtual ~Resume() = default;
    virtual void operator()() = 0;
  };
  template <class Handler>
  struct ResumeWith final : Resume {
    explicit ResumeWith(Handler h) : handler(std::move(h)) {}
    void operator()() override { std::move(handler)(); }
    Handler handler;
  };
  // How a waiter is woken: a blocked thread through `wake`, a suspended coroutine by posting
  // `resume` to its `executor` (both set only for coroutines).
  struct Wakeable {
    std::condition_variable wake;
    std::unique_ptr<Resume> resume;
    boost::asio::any_io_executor executor;
  };
  // A waiting sender, living on its thread's stack or in its coroutine's frame until a receiver
  // marks it done.
  struct Sender : Wakeable {
    explicit Sender(T* v) : value(v) {}
    T* value;
    bool done = false;
  };
  // A waiting receiver, living on its thread's stack or in its coroutine's frame until a sender
  // fills it.
  struct Receiver : Wakeable {
    std::optional<T> value;
  };

  // Takes the lock held. Notified under the lock: a thread cannot return (and destroy `wake`)
  // before we let go. A coroutine's handler is moved out before it is posted, so nothing of the
  // waiter is touched once the coroutine may run.
  static void wake_locked(Wakeable& waiter) {
    if (waiter.resume) {
      // Both moved out: the waiter may be gone as soon as the handler is queued.
      boost::asio::any_io_executor executor = std::move(waiter.executor);
      boost::asio::post(executor, [resume = std::move(waiter.resume)] { (*resume)(); });
    } else {
      waiter.wake.notify_one();
    }
  }
  // Resumes a coroutine that found its partner in its initiation, never inline.
  template <class Handler>
  static void resume_soon(Handler handler) {
    boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
    boost::asio::post(executor, [handler = std::move(handler)]() mutable { std::move(handler)(); });
  }
  // Called by a resumed coroutine. Its waker posts under the lock, so once the lock is free the
  // waker has let go of the coroutine's executor too, and the loop may end (and its owner
  // destroy it) as soon as the coroutine does.
  void settle() { std::lock_guard lock(mutex_); }
  // Queues a coroutine's handler and the executor to resume it on.
  template <class Handler>
  static void suspend_locked(Wakeable& self, Handler handler) {
    self.executor = boost::asio::get_associated_executor(handler);
    self.resume = std::make_unique<ResumeWith<Handler>>(std::move(handler));
  }

  // Both take the lock held: hand a value to a blocked receiver, or take one from the buffer or
  // a blocked sender.
  bool give_locked(T& value);
  std::optional<T> take_locked();

  const std::size_t capacity_;
  std::mutex mutex_;  // guards everything below; held only inside one operation
  std::deque<T> buffer_;
  // Invariants: receivers wait only while the buffer is empty and no sender waits; senders wait
  // only while the buffer is full (always, on a rendezvous). Both queues are served in order.
  std::deque<Sender*> senders_;
  std::deque<Receiver*> receivers_;
};

template <class T>
bool Chan<T>::give_locked(T& value) {
  if (!receivers_.empty()) {
    Receiver* r = receivers_.front();
    receivers_.pop_front();
    r->value.emplace(std::move(value));
    wake_locked(*r);
    return true;
  }
  if (buffer_.size() < capacity_) {
    buffer_.push_back(std::move(value));
    return true;
  }
  return false;
}

template <class T>
std::optional<T> Chan<T>::take_locked() {
  std::optional<T> out;
  if (!buffer_.empty()) {
    out.emplace(std::move(buffer_.front()));
    buffer_.pop_front();
    if (!senders_.empty()) {  // the buffer was full: the oldest blocked sender gets its place
      Sender* s = senders_.front();
      senders_.pop_front();
      buffer_.push_back(std::move(*s->value));
      s->done = true;
      wake_locked(*s);
    }
  } else if (!senders_.empty()) {  // a rendezvous: take straight from the sender
    Sender* s = senders_.front();
    senders_.pop_front();
    out.emplace(std::move(*s->value));
    s->done = true;
    wake_locked(*s);
  }
  return out;
}

template <class T>
void Chan<T>::send(T value) {
  std::unique_lock lock(mutex_);
  if (give_locked(value)) return;
  Sender self(&value);
  senders_.push_back(&self);
  self.wake.wait(lock, [&] { return self.done; });
}

template <class T>
bool Chan<T>::try_send(T value) {
  std::lock_guard lock(mutex_);
  return give_locked(value);
}

template <class T>
T Chan<T>::receive() {
  std::unique_lock lock(mutex_);
  if (std::optional<T> v = take_locked()) return std::move(*v);
  Receiver self;
  receivers_.push_back(&self);
  self.wake.wait(lock, [&] { return self.value.has_value(); });
  return std::move(*self.value);
}

template <class T>
std::optional<T> Chan<T>::poll() {
  std::lock_guard lock(mutex_);
  return take_locked();
}

template <class T>
boost::asio::awaitable<void> Chan<T>::async_send(T value) {
  {
    std::lock_guard lock(mutex_);
    if (give_locked(value)) co_return;
  }
  // The frame holds `self` (and the value it points to) until a receiver has marked it done.
  Sender self(&value);
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [this, &self](auto handler) {
        std::unique_lock lock(mutex_);
        // Tried again: a receiver may have come between the first try and the suspension.
        if (give_locked(*self.value)) {
          lock.unlock();
          resume_soon(std::move(handler));
          return;
        }
        suspend_locked(self, std::move(handler));
        senders_.push_back(&self);
      },
      boost::asio::use_awaitable);
  settle();
}

template <class T>
boost::asio::awaitable<T> Chan<T>::async_receive() {
  {
    std::lock_guard lock(mutex_);
    if (std::optional<T> v = take_locked()) co_return std::move(*v);
  }
  Receiver self;
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [this, &self](auto handler) {
        std::unique_lock lock(mutex_);
        if (std::optional<T> v = take_locked()) {
          self.value = std::move(v);
          lock.unlock();
          resume_soon(std::move(handler));
          return;
        }
        suspend_locked(self, std::move(handler));
        receivers_.push_back(&self);
      },
      boost::asio::use_awaitable);
  settle();
  co_return std::move(*self.value);
}

// The outcome of poll_either: which mailbox gave a value (0 none, 1 first, 2 second).
template <class A, class B>
struct Polled {
  int which = 0;
  std::optional<A> first;
  std::optional<B> second;
};

namespace detail {
// A fair coin for each thread: no lock, no shared state. A small engine on purpose: every thread
// of the process carries (and clears at its start) the thread-local storage of every module.
inline bool coin_flip() {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return (engine() >> 15 & 1u) != 0;
}
}  // namespace detail

// Polls two mailboxes without waiting; when both are ready, takes from one chosen at random
// with equal chance and leaves the other untouched.
template <class A, class B>
Polled<A, B> poll_either(Chan<A>& first, Chan<B>& second) {
  // Polling in a random order is enough: the mailbox polled first wins whenever it is ready.
  Polled<A, B> out;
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
  if (detail::coin_flip()) {
    if (!try_first()) try_second();
  } else {
    if (!try_second()) try_first();
  }
  return out;
}

}  // namespace base
