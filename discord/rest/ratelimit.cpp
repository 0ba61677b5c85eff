#include "discord/rest/ratelimit.hpp"

#include <algorithm>

namespace discord {

namespace asio = boost::asio;

struct RateLimiter::Bucket : std::enable_shared_from_this<Bucket> {
  explicit Bucket(std::string key) : key(std::move(key)) {}
  const std::string key;  // its place in the map
  // Held by a Ticket (or handed to a waiter) from acquire(), waits included, to release().
  base::AsyncLock turn;
  // Only the holder of the bucket reads or writes these:
  long remaining = 1;
  Clock::TimePoint reset{};  // when `remaining` starts over
};

namespace {

using Seconds = std::chrono::duration<double>;

}  // namespace

RateLimiter::RateLimiter(Clock& clock) : clock_(clock) {}

RateLimiter::~RateLimiter() = default;

std::shared_ptr<RateLimiter::Bucket> RateLimiter::bucket_for(std::string_view key) {
  auto found = buckets_.find(std::string(key));
  if (found == buckets_.end()) {
    if (buckets_.size() >= sweep_at_) sweep(clock_.now());
    found = buckets_.emplace(std::string(key), std::make_shared<Bucket>(std::string(key))).first;
  }
  return found->second;
}

asio::awaitable<RateLimiter::Ticket> RateLimiter::acquire(std::string key) {
  std::shared_ptr<Bucket> bucket = bucket_for(key);
  Ticket ticket(bucket, co_await bucket->turn.lock());
  co_await admit(ticket);
  co_return ticket;
}

void RateLimiter::queue(std::string_view key, std::unique_ptr<Place> place) {
  std::shared_ptr<Bucket> bucket = bucket_for(key);
  place->bucket_ = bucket.get();
  bucket->turn.ask(std::move(place));
}

void RateLimiter::Place::on_turn(std::unique_ptr<base::AsyncLock::Turn> self, base::AsyncLock::Held held) {
  Ticket ticket(bucket_->shared_from_this(), std::move(held));
  on_ticket(std::unique_ptr<Place>(static_cast<Place*>(self.release())), std::move(ticket));
}

asio::awaitable<void> RateLimiter::admit(const Ticket& ticket) {
  Bucket& bucket = *ticket.bucket_;
  for (;;) {
    Clock::TimePoint deadline = global_until_;
    if (bucket.remaining <= 0) deadline = std::max(deadline, bucket.reset);
    if (deadline <= clock_.now()) break;
    // The global limit may have moved on meanwhile, hence the loop.
    co_await clock_.sleep_until(deadline);
  }
  // Past its reset a bucket allows at least one request again; the answer tells the rest.
  if (bucket.remaining <= 0) bucket.remaining = 1;
  --bucket.remaining;
}

std::size_t RateLimiter::waiting(std::string_view key) const {
  auto found = buckets_.find(std::string(key));
  return found == buckets_.end() ? 0 : found->second->turn.waiting();
}

bool RateLimiter::idle(const Bucket& bucket, Clock::TimePoint now) const {
  // A fresh bucket lets one request go, and requests to a bucket go one at a time: one with
  // requests left, or past its reset, behaves as a fresh one would.
  return !bucket.turn.held() && bucket.turn.waiting() == 0 && (bucket.remaining > 0 || bucket.reset <= now);
}

void RateLimiter::sweep(Clock::TimePoint now) {
  std::erase_if(buckets_, [&](const auto& entry) { return idle(*entry.second, now); });
  sweep_at_ = std::max(kFirstSweep, 2 * buckets_.size());
}

void RateLimiter::release(Ticket ticket, const RateLimitHeaders& headers) {
  Bucket& bucket = *ticket.bucket_;
  Clock::TimePoint now = clock_.now();
  if (headers.remaining) bucket.remaining = *headers.remaining;
  // The reset as a span from now: the server's own relative figure first, else its epoch time
  // against the server's Date (our clock may be off), else against our wall clock.
  if (headers.reset_after) {
    bucket.reset = now + wait_of_seconds(*headers.reset_after);
  } else if (headers.reset) {
    Clock::WallTime server_now = headers.date ? *headers.date : clock_.wall_now();
    double server_seconds = std::chrono::duration_cast<Seconds>(server_now.time_since_epoch()).count();
    bucket.reset = now + wait_of_seconds(*headers.reset - server_seconds);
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
  { const base::AsyncLock::Held given_back = std::move(ticket.held_); }  // to the next waiter, if any
  if (auto found = buckets_.find(bucket.key); found != buckets_.end() && found->second.get() == &bucket) {
    if (idle(bucket, now)) buckets_.erase(found);
  }
}

}  // namespace discord
