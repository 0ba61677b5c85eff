#pragma once
// RateLimiter: Discord's per-route request buckets and its global limit, free of I/O. Buckets are
// keyed by the request's full URL, so each channel's message list is a bucket of its own. A bucket
// starts with one request allowed and then follows what the answers' headers report.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "discord/clock.hpp"
#include "discord/http.hpp"

namespace discord {

// What one answer says about the limits, as parsed from its headers.
struct RateLimitHeaders {
  std::optional<long> remaining;                         // X-RateLimit-Remaining
  std::optional<double> reset;                           // X-RateLimit-Reset: epoch seconds
  std::optional<double> reset_after;                     // X-RateLimit-Reset-After: seconds
  std::optional<Clock::TimePoint::duration> retry_after;  // Retry-After, or a 429 body's wait
  bool global = false;                                   // X-RateLimit-Global: true
  std::optional<Clock::WallTime> date;                   // Date: the server's clock
};

// Headers that do not parse count as absent.
RateLimitHeaders parse_rate_limit_headers(const HttpResponse& response);

class RateLimiter {
 private:
  struct Bucket;

 public:
  // Holds its bucket from acquire() until release() or its end, so requests to one bucket go out
  // one after another.
  class Ticket {
   public:
    Ticket(Ticket&&) noexcept = default;
    Ticket& operator=(Ticket&&) noexcept = default;
    ~Ticket() = default;  // gives the bucket back unchanged when the answer never came

   private:
    friend class RateLimiter;
    Ticket(std::shared_ptr<Bucket> bucket, std::unique_lock<std::mutex> lock)
        : bucket_(std::move(bucket)), lock_(std::move(lock)) {}
    std::shared_ptr<Bucket> bucket_;
    std::unique_lock<std::mutex> lock_;
  };

  // `clock` must outlive the limiter.
  explicit RateLimiter(Clock& clock);
  ~RateLimiter();
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Takes `key`'s bucket and waits until it and the global limit allow one request. Waits as long
  // as Discord said, however long that is.
  Ticket acquire(std::string_view key);
  // Gives the bucket back with what the answer reported. A `retry_after` holds the bucket (or,
  // when `global`, every bucket) that long from now.
  void release(Ticket ticket, const RateLimitHeaders& headers);

 private:
  Clock& clock_;
  std::mutex mutex_;  // guards `buckets_` and `global_until_`; never held while waiting
  std::unordered_map<std::string, std::shared_ptr<Bucket>> buckets_;
  Clock::TimePoint global_until_{};
};

}  // namespace discord
