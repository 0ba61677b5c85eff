#include "discord/rest/ratelimit.hpp"

#include <algorithm>
#include <cmath>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace discord {

namespace asio = boost::asio;

struct RateLimiter::Bucket {
  bool taken = false;       // a Ticket (or a waiter it was handed to) holds the bucket, waits included
  Waiter* first = nullptr;  // callers waiting for it, oldest first
  Waiter* last = nullptr;
  // Only the holder of the bucket reads or writes these:
  long remaining = 1;
  Clock::TimePoint reset{};  // when `remaining` starts over
};

// A caller queued for a bucket; lives in that caller's coroutine frame while it waits. Its timer
// never expires by itself: hand_on() cancels it to resume the caller.
struct RateLimiter::Waiter {
  Waiter(const asio::any_io_executor& executor, Bucket& bucket)
      : wake(executor, asio::steady_timer::time_point::max()), bucket(bucket) {
    prev = bucket.last;
    (prev ? prev->next : bucket.first) = this;
    bucket.last = this;
  }
  // A caller dropped while queued leaves the queue; one dropped after the bucket was handed to it
  // but before it ran passes the bucket on, so the bucket is never lost.
  ~Waiter() {
    if (queued) {
      unlink();
    } else if (handed) {
      RateLimiter::hand_on(bucket);
    }
  }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  void unlink() {
    (prev ? prev->next : bucket.first) = next;
    (next ? next->prev : bucket.last) = prev;
    prev = next = nullptr;
    queued = false;
  }

  asio::steady_timer wake;
  Bucket& bucket;
  Waiter* prev = nullptr;
  Waiter* next = nullptr;
  bool queued = true;
  bool handed = false;  // the bucket is this caller's, and it has not taken it up yet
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

asio::awaitable<RateLimiter::Ticket> RateLimiter::acquire(std::string key) {
  auto& slot = buckets_[std::move(key)];
  if (!slot) slot = std::make_shared<Bucket>();
  std::shared_ptr<Bucket> bucket = slot;
  if (bucket->taken) {
    Waiter waiter(co_await asio::this_coro::executor, *bucket);
    (void)co_await waiter.wake.async_wait(asio::as_tuple(asio::use_awaitable));
    // Anything but hand_on() waking it is a cancellation of this wait.
    if (!waiter.handed) throw boost::system::system_error(asio::error::operation_aborted);
    waiter.handed = false;  // taken up: the Ticket below holds the bucket from here on
  } else {
    bucket->taken = true;
  }
  Ticket ticket(bucket);
  for (;;) {
    Clock::TimePoint deadline = global_until_;
    if (bucket->remaining <= 0) deadline = std::max(deadline, bucket->reset);
    if (deadline <= clock_.now()) break;
    // The global limit may have moved on meanwhile, hence the loop.
    co_await clock_.sleep_until(deadline);
  }
  // Past its reset a bucket allows at least one request again; the answer tells the rest.
  if (bucket->remaining <= 0) bucket->remaining = 1;
  --bucket->remaining;
  co_return ticket;
}

std::size_t RateLimiter::waiting(std::string_view key) const {
  auto found = buckets_.find(std::string(key));
  std::size_t count = 0;
  if (found != buckets_.end()) {
    for (const Waiter* waiter = found->second->first; waiter != nullptr; waiter = waiter->next) ++count;
  }
  return count;
}

void RateLimiter::hand_on(Bucket& bucket) {
  Waiter* next = bucket.first;
  if (next == nullptr) {
    bucket.taken = false;
    return;
  }
  next->unlink();
  next->handed = true;
  // Resumes it through its executor, after the caller here has gone on.
  next->wake.cancel();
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
      global_until_ = std::max(global_until_, until);
    } else {
      bucket.remaining = 0;
      bucket.reset = std::max(bucket.reset, until);
    }
  }
  ticket.give_back();
}

}  // namespace discord
