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
#include <utility>

#include "discord/rest/clock.hpp"
#include "discord/rest/http.hpp"
#include "discord/rest/ratelimit_headers.hpp"

namespace discord {

class RateLimiter {
 private:
  struct Bucket;

 public:
  // Holds its bucket from acquire() until release() or its end, so requests to one bucket go out
  // one after another, in the order acquire() was called.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), bucket_(std::move(other.bucket_)) {}
    Ticket& operator=(Ticket&& other) noexcept {
      if (this != &other) {
        give_back();
        owner_ = std::exchange(other.owner_, nullptr);
        bucket_ = std::move(other.bucket_);
      }
      return *this;
    }
    ~Ticket() { give_back(); }  // gives the bucket back unchanged when the answer never came

   private:
    friend class RateLimiter;
    Ticket(RateLimiter* owner, std::shared_ptr<Bucket> bucket) : owner_(owner), bucket_(std::move(bucket)) {}
    void give_back() {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->hand_on(*bucket_);
    }
    RateLimiter* owner_;
    std::shared_ptr<Bucket> bucket_;
  };

  // `clock` must outlive the limiter.
  explicit RateLimiter(Clock& clock);
  ~RateLimiter();
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Takes `key`'s bucket (after every earlier caller for it) and waits until it and the global
  // limit allow one request. Waits as long as Discord said, however long that is.
  Ticket acquire(std::string_view key);
  // Gives the bucket back with what the answer reported. A `retry_after` holds the bucket (or,
  // when `global`, every bucket) that long from now.
  void release(Ticket ticket, const RateLimitHeaders& headers);

  // How many callers wait for `key`'s bucket right now (for tests).
  std::size_t waiting(std::string_view key);

 private:
  struct Waiter;
  // Passes the bucket to its longest waiting caller, or frees it.
  void hand_on(Bucket& bucket);

  Clock& clock_;
  // Guards `buckets_`, `global_until_` and each bucket's owner and queue; never held while waiting.
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Bucket>> buckets_;
  Clock::TimePoint global_until_{};
};

}  // namespace discord
