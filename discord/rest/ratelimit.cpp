#include "discord/rest/ratelimit.hpp"

#include <algorithm>
#include <optional>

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

asio::awaitable<RateLimiter::Ticket> RateLimiter::acquire(std::string key, Pacing pacing) {
  std::shared_ptr<Bucket> bucket = bucket_for(key);
  Ticket ticket(bucket, co_await bucket->turn.lock());
  co_await admit(ticket, pacing);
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

asio::awaitable<void> RateLimiter::admit(Ticket& ticket, Pacing pacing) {
  Bucket& bucket = *ticket.bucket_;
  // The bucket's own wait first: it holds up no other bucket.
  while (bucket.remaining <= 0 && bucket.reset > clock_.now()) co_await clock_.sleep_until(bucket.reset);
  // Nobody queued for the global waits and none to wait: out at once, without a turn. An exempt
  // request never queues behind paced ones.
  const Clock::TimePoint now = clock_.now();
  const bool queued = pacing == Pacing::kGlobal && global_turn_.held();
  if (queued || global_deadline(pacing, now) > now) co_await admit_globally(pacing);
  if (pacing == Pacing::kGlobal) {
    ticket.paced_at_ = clock_.now();
    pace_.take(*ticket.paced_at_);
  }
  // Past its reset a bucket allows at least one request again; the answer tells the rest.
  if (bucket.remaining <= 0) bucket.remaining = 1;
  --bucket.remaining;
}

Clock::TimePoint RateLimiter::global_deadline(Pacing pacing, Clock::TimePoint now) {
  Clock::TimePoint deadline = invalid_.hold_until(now);
  if (pacing == Pacing::kGlobal) deadline = std::max({deadline, global_until_, pace_.next(now)});
  return deadline;
}

asio::awaitable<void> RateLimiter::admit_globally(Pacing pacing) {
  std::optional<base::AsyncLock::Held> turn;
  if (pacing == Pacing::kGlobal) {
    base::AsyncLock::Held held = co_await global_turn_.lock();
    turn.emplace(std::move(held));
  }
  for (;;) {
    const Clock::TimePoint now = clock_.now();
    const Clock::TimePoint deadline = global_deadline(pacing, now);
    if (deadline <= now) break;
    // A global 429 may have come meanwhile, hence the loop.
    co_await clock_.sleep_until(deadline);
  }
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

void RateLimiter::update(Ticket& ticket, const RateLimitHeaders& headers) {
  Bucket& bucket = *ticket.bucket_;
  Clock::TimePoint now = clock_.now();
  if (ticket.paced_at_) pace_.answered(*std::exchange(ticket.paced_at_, std::nullopt), now);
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
}

void RateLimiter::release(Ticket ticket, const RateLimitHeaders& headers) {
  update(ticket, headers);
  Bucket& bucket = *ticket.bucket_;
  const Clock::TimePoint now = clock_.now();
  { const base::AsyncLock::Held given_back = std::move(ticket.held_); }  // to the next waiter, if any
  if (auto found = buckets_.find(bucket.key); found != buckets_.end() && found->second.get() == &bucket) {
    if (idle(bucket, now)) buckets_.erase(found);
  }
}

}  // namespace discord
