#include "discord/rest/ratelimit.hpp"

#include "base/signal_once.hpp"

#include <algorithm>
#include <cmath>

namespace discord {

// A caller queued for a bucket; lives on that caller's stack while it waits.
struct RateLimiter::Waiter {
  base::SignalOnce handed;  // notified when the bucket is this caller's
  Waiter* next = nullptr;
};

struct RateLimiter::Bucket {
  // Guarded by the limiter's mutex:
  bool taken = false;  // a Ticket holds the bucket, waits included
  Waiter* first = nullptr;  // callers waiting for it, oldest first
  Waiter* last = nullptr;
  // Only the holder of the bucket's Ticket reads or writes these:
  long remaining = 1;
  Clock::TimePoint reset{};  // when `remaining` starts over
};

namespace {

using Seconds = std::chrono::duration<double>;

Clock::TimePoint::duration from_seconds(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return {};
  // Beyond a day is no sane limit; clamp so the conversion cannot overflow.
  seconds = std::min(seconds, 86400.0);
  return std::chrono::duration_cast<Clock::TimePoint::duration>(Seconds(seconds));
}

}  // namespace

RateLimiter::RateLimiter(Clock& clock) : clock_(clock) {}

RateLimiter::~RateLimiter() = default;

RateLimiter::Ticket RateLimiter::acquire(std::string_view key) {
  std::shared_ptr<Bucket> bucket;
  Waiter waiter;
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    auto& slot = buckets_[std::string(key)];
    if (!slot) slot = std::make_shared<Bucket>();
    bucket = slot;
    if (bucket->taken) {
      (bucket->last ? bucket->last->next : bucket->first) = &waiter;
      bucket->last = &waiter;
      queued = true;
    } else {
      bucket->taken = true;
    }
  }
  if (queued) waiter.handed.wait();
  for (;;) {
    Clock::TimePoint deadline;
    {
      std::lock_guard lock(mutex_);
      deadline = global_until_;
    }
    if (bucket->remaining <= 0) deadline = std::max(deadline, bucket->reset);
    Clock::TimePoint now = clock_.now();
    if (deadline <= now) break;
    // The global limit may have moved on meanwhile, hence the loop.
    clock_.sleep_until(deadline);
  }
  // Past its reset a bucket allows at least one request again; the answer tells the rest.
  if (bucket->remaining <= 0) bucket->remaining = 1;
  --bucket->remaining;
  return Ticket(this, std::move(bucket));
}

std::size_t RateLimiter::waiting(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto found = buckets_.find(std::string(key));
  std::size_t count = 0;
  if (found != buckets_.end()) {
    for (Waiter* waiter = found->second->first; waiter != nullptr; waiter = waiter->next) ++count;
  }
  return count;
}

void RateLimiter::hand_on(Bucket& bucket) {
  Waiter* next = nullptr;
  {
    std::lock_guard lock(mutex_);
    next = bucket.first;
    if (next == nullptr) {
      bucket.taken = false;
      return;
    }
    bucket.first = next->next;
    if (bucket.first == nullptr) bucket.last = nullptr;
  }
  next->handed.notify();
}

void RateLimiter::release(Ticket ticket, const RateLimitHeaders& headers) {
  Bucket& bucket = *ticket.bucket_;
  Clock::TimePoint now = clock_.now();
  if (headers.remaining) bucket.remaining = *headers.remaining;
  // The reset as a span from now: the server's own relative figure first, else its epoch time
  // against the server's Date (our clock may be off), else against our wall clock.
  if (headers.reset_after) {
    bucket.reset = now + from_seconds(*headers.reset_after);
  } else if (headers.reset) {
    Clock::WallTime server_now = headers.date ? *headers.date : clock_.wall_now();
    double server_seconds = std::chrono::duration_cast<Seconds>(server_now.time_since_epoch()).count();
    bucket.reset = now + from_seconds(*headers.reset - server_seconds);
  }
  if (headers.retry_after) {
    Clock::TimePoint until = now + *headers.retry_after;
    if (headers.global) {
      std::lock_guard lock(mutex_);
      global_until_ = std::max(global_until_, until);
    } else {
      bucket.remaining = 0;
      bucket.reset = std::max(bucket.reset, until);
    }
  }
  ticket.give_back();
}

}  // namespace discord
