#pragma once
// RateLimiter: Discord's per-route request buckets and its global limits, free of I/O but for the
// clock it waits on. Buckets are keyed by the request's full URL, so each channel's message list
// is a bucket of its own. A bucket starts with one request allowed and then follows what the
// answers' headers report. Across the buckets every request passes the global pace (GlobalPace)
// and a global 429's wait, unless it is exempt (interaction callbacks), and every request is
// held while the invalid answers of the last ten minutes reach their hold (InvalidRequests).
// Requests waiting for the pace go in the order they reached it: one of them sleeps, the others
// are queued behind it.
//
// A bucket that nobody holds or waits for and whose limit has run out is dropped from the map, so
// the map holds the buckets in use and those still limited, not every channel ever written to.
//
// Executor: the limiter and its Tickets belong to the session's loop (one thread) and must only
// be used from coroutines on it; that is why it takes no lock. A caller waiting for a bucket is
// queued in the bucket's lock (base::AsyncLock), never a thread: a suspended coroutine
// (acquire()) or a record that the queue owns (queue(), a Place).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/async_lock.hpp"
#include "discord/clock.hpp"
#include "discord/rest/global_pace.hpp"
#include "discord/rest/invalid_requests.hpp"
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
  // Destroyed without release(), it gives the bucket back unchanged (the answer never came).
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept = default;
    Ticket& operator=(Ticket&& other) noexcept {
      held_ = std::move(other.held_);  // lets go of this one's bucket while it still lives
      bucket_ = std::move(other.bucket_);
      paced_at_ = other.paced_at_;
      return *this;
    }

   private:
    friend class RateLimiter;
    Ticket(std::shared_ptr<Bucket> bucket, base::AsyncLock::Held held)
        : bucket_(std::move(bucket)), held_(std::move(held)) {}
    std::shared_ptr<Bucket> bucket_;  // declared first: outlives the hold on its lock
    base::AsyncLock::Held held_;
    std::optional<Clock::TimePoint> paced_at_;  // when admit() let its last attempt pass the pace
  };

  // A request waiting for its bucket as a record (see base::AsyncLock::Turn), owned by the
  // bucket's queue, instead of a suspended coroutine. When its turn comes, on_ticket() gets it
  // back with the bucket's Ticket, from inside the call that gave the bucket up: it must only
  // post the work that follows, which awaits admit() before it sends.
  class Place : public base::AsyncLock::Turn {
   protected:
    virtual void on_ticket(std::unique_ptr<Place> self, Ticket ticket) = 0;

   private:
    friend class RateLimiter;
    void on_turn(std::unique_ptr<base::AsyncLock::Turn> self, base::AsyncLock::Held held) final;
    Bucket* bucket_ = nullptr;  // kept in the map while anyone waits for it
  };

  // `clock` must outlive the limiter.
  explicit RateLimiter(Clock& clock);
  ~RateLimiter();
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Takes `key`'s bucket (after every earlier caller for it, suspended meanwhile) and then waits
  // on the clock until it and the global limits allow one request. Waits as long as Discord said,
  // however long that is. A cancelled wait throws boost::system::system_error
  // (operation_aborted) and leaves the queue.
  boost::asio::awaitable<Ticket> acquire(std::string key, Pacing pacing = Pacing::kGlobal);
  // The same turn for a record: `place` is queued behind every earlier caller for `key`.
  void queue(std::string_view key, std::unique_ptr<Place> place);
  // The wait of acquire() after the bucket's turn, and of each retry with the same ticket: on
  // the clock until the bucket, the invalid-answer hold and (unless exempt) the global 429's
  // wait and the pace allow one request, which it then counts.
  boost::asio::awaitable<void> admit(Ticket& ticket, Pacing pacing = Pacing::kGlobal);
  // Learns what an answer reported while the ticket keeps its bucket (a retry follows). A
  // `retry_after` holds the bucket (or, when `global`, every bucket) that long from now. The
  // pace counts the request from now on.
  void update(Ticket& ticket, const RateLimitHeaders& headers);
  // update(), then gives the bucket back, resuming its next waiter.
  void release(Ticket ticket, const RateLimitHeaders& headers);
  // Counts an invalid answer (see InvalidRequests); true when it brings the count to the warning.
  bool count_invalid() { return invalid_.count(clock_.now()); }
  // Requests within the global pace's window (0: no pacing). Unset: GlobalPace::kDefaultRate.
  void set_global_rate(unsigned rate) { pace_.set_rate(rate); }

  // How many callers wait for `key`'s bucket right now, and how many buckets are kept (for tests).
  std::size_t waiting(std::string_view key) const;
  std::size_t buckets() const { return buckets_.size(); }

  // The map is swept for idle buckets once it holds this many (then twice as many as the sweep
  // left): buckets given up without an answer, or whose limit ran out with no request after it.
  static constexpr std::size_t kFirstSweep = 64;

 private:
  // `key`'s bucket, made when there is none.
  std::shared_ptr<Bucket> bucket_for(std::string_view key);
  // Nobody holds or waits for it, and it would let a request go at once.
  bool idle(const Bucket& bucket, Clock::TimePoint now) const;
  void sweep(Clock::TimePoint now);

  // The bucket-free waits of admit(): the global ones, and the hold of invalid answers.
  boost::asio::awaitable<void> admit_globally(Pacing pacing);
  Clock::TimePoint global_deadline(Pacing pacing, Clock::TimePoint now);

  Clock& clock_;
  std::unordered_map<std::string, std::shared_ptr<Bucket>> buckets_;
  std::size_t sweep_at_ = kFirstSweep;
  Clock::TimePoint global_until_{};
  GlobalPace pace_;
  InvalidRequests invalid_;
  // Held by the request sleeping until the global waits let it go; the others queue behind it.
  base::AsyncLock global_turn_;
};

}  // namespace discord
