#pragma once
// RateLimiter: Discord's per-route request buckets and its global limit, free of I/O but for the
// clock it waits on. Buckets are keyed by the request's full URL, so each channel's message list
// is a bucket of its own. A bucket starts with one request allowed and then follows what the
// answers' headers report.
//
// Executor: the limiter and its Tickets belong to the session's loop (one thread) and must only
// be used from coroutines on it; that is why it takes no lock. A caller waiting for a bucket is
// a suspended coroutine queued on the bucket, never a thread.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "discord/clock.hpp"
#include "discord/rest/ratelimit_headers.hpp"
#include "http/http.hpp"

namespace discord {

class RateLimiter {
 private:
  struct Bucket;

 public:
  // Holds its bucket from acquire() until release() or its end, so requests to one bucket go out
  // one after another, in the order acquire() was called. It holds the bucket itself, not the
  // limiter: one that outlives the limiter (a coroutine dropped as the loop ends) is harmless.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept : bucket_(std::move(other.bucket_)) {}
    Ticket& operator=(Ticket&& other) noexcept {
      if (this != &other) {
        give_back();
        bucket_ = std::move(other.bucket_);
      }
      return *this;
    }
    ~Ticket() { give_back(); }  // gives the bucket back unchanged when the answer never came

   private:
    friend class RateLimiter;
    explicit Ticket(std::shared_ptr<Bucket> bucket) : bucket_(std::move(bucket)) {}
    void give_back() {
      if (bucket_) RateLimiter::hand_on(*std::exchange(bucket_, nullptr));
    }
    std::shared_ptr<Bucket> bucket_;  // null once given back or moved from
  };

  // `clock` must outlive the limiter.
  explicit RateLimiter(Clock& clock);
  ~RateLimiter();
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Takes `key`'s bucket (after every earlier caller for it, suspended meanwhile) and then waits
  // on the clock until it and the global limit allow one request. Waits as long as Discord said,
  // however long that is. A cancelled wait throws boost::system::system_error
  // (operation_aborted) and leaves the queue.
  boost::asio::awaitable<Ticket> acquire(std::string key);
  // Gives the bucket back with what the answer reported, resuming its next waiter. A
  // `retry_after` holds the bucket (or, when `global`, every bucket) that long from now.
  void release(Ticket ticket, const RateLimitHeaders& headers);

  // How many callers wait for `key`'s bucket right now (for tests).
  std::size_t waiting(std::string_view key) const;

 private:
  struct Waiter;
  // Passes the bucket to its longest waiting caller and resumes it, or frees the bucket.
  static void hand_on(Bucket& bucket);

  Clock& clock_;
  std::unordered_map<std::string, std::shared_ptr<Bucket>> buckets_;
  Clock::TimePoint global_until_{};
};

}  // namespace discord
