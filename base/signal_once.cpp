#include "base/signal_once.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace base {

namespace {

// Sleeps while `*word` holds `expected`, at most `timeout` (none: no limit). Returns on a wake-up,
// a signal, a time-out or a changed word; the caller looks at the word again.
void futex_wait(std::atomic<std::uint32_t>* word, std::uint32_t expected, const timespec* timeout) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

void futex_wake_one(std::atomic<std::uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

void SignalOnce::notify() {
  if (state_.exchange(kDone, std::memory_order_release) == kSleeping) futex_wake_one(&state_);
}

void SignalOnce::wait() {
  for (;;) {
    std::uint32_t seen = state_.load(std::memory_order_acquire);
    if (seen == kDone) return;
    if (seen == kEmpty && !state_.compare_exchange_weak(seen, kSleeping, std::memory_order_acquire)) continue;
    futex_wait(&state_, kSleeping, nullptr);
  }
}

bool SignalOnce::wait_for(std::chrono::milliseconds limit, int spins) {
  for (int i = 0; i < spins; ++i) {
    if (state_.load(std::memory_order_acquire) == kDone) return true;
    __builtin_ia32_pause();
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::uint32_t seen = state_.load(std::memory_order_acquire);
    if (seen == kDone) return true;
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= decltype(left)::zero()) return false;
    if (seen == kEmpty && !state_.compare_exchange_weak(seen, kSleeping, std::memory_order_acquire)) continue;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec timeout{static_cast<time_t>(seconds.count()),
                     static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
    futex_wait(&state_, kSleeping, &timeout);
  }
}

}  // namespace base
