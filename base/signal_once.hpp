#pragma once
// SignalOnce: one thread waits until another says "done", once (reset() readies it for another
// round). Its one user is a blocking request from off the loop (BeastTransport::perform_blocking,
// for tests and benchmarks) waiting for the loop's answer. The waiter sleeps in the kernel
// straight away unless it asks to spin first: an HTTP answer takes milliseconds or more, where a
// spin would only burn CPU. A bare futex rather than a condition variable: the telling side makes
// a system call only when the waiter sleeps, and the woken waiter has no mutex to fight for,
// which matters to a benchmark's thousands of such hand-overs a second.
//
// Executor: any thread may notify; the waiter is a thread off every loop (its wait blocks).

#include <atomic>
#include <chrono>
#include <cstdint>

namespace base {

class SignalOnce {
 public:
  // The waiter may return, and destroy this object, as soon as the state changes; the wake-up
  // that follows then lands on an address that no longer holds a SignalOnce, which at worst
  // wakes some other waiter early. Every waiter here loops until its own state changed.
  void notify();

  void wait();
  // False when `limit` passed first. Checks `spins` times without sleeping before it sleeps, for
  // a waiter that is likely to be told soon.
  bool wait_for(std::chrono::milliseconds limit, int spins = 0);

  // Makes the signal usable for one more round (by the waiting side, after its wait).
  void reset() { state_.store(kEmpty, std::memory_order_relaxed); }

 private:
  static constexpr std::uint32_t kEmpty = 0;
  static constexpr std::uint32_t kDone = 1;
  static constexpr std::uint32_t kSleeping = 2;  // a waiter sleeps, or is about to

  std::atomic<std::uint32_t> state_{kEmpty};
};

}  // namespace base
