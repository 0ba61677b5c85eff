#pragma once
// Chan<T>: a mailbox of fixed capacity carrying values in order; capacity 0 is a rendezvous.
// Thread-safe; every operation takes the mailbox's own mutex only for its own duration.

#include <cstddef>
#include <optional>

namespace base {

template <class T>
class Chan {
 public:
  explicit Chan(std::size_t capacity);
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Blocks until the value is buffered or, on a rendezvous, until a receiver has taken it.
  void send(T value);
  // Blocks until a value is available (on a rendezvous: until a sender offers one).
  T receive();
  // Takes a value without waiting; on a rendezvous it succeeds only when a sender is waiting.
  std::optional<T> poll();
};

// The outcome of poll_either: which mailbox gave a value (0 none, 1 first, 2 second).
template <class A, class B>
struct Polled {
  int which = 0;
  std::optional<A> first;
  std::optional<B> second;
};

// Polls two mailboxes without waiting; when both are ready, takes from one chosen at random
// with equal chance and leaves the other untouched.
template <class A, class B>
Polled<A, B> poll_either(Chan<A>& first, Chan<B>& second);

}  // namespace base
