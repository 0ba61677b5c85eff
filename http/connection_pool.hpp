#pragma once
// The kept-alive connections to one origin. A request takes the most recently used idle one
// that the server has not closed meanwhile; when none is idle, a new one, up to kMaxConnections,
// enough that ordinary traffic (Discord allows 50 requests a second) never queues even behind
// slow answers. Beyond that it waits, first come first served, for as long as every connection
// is busy: the wait is bounded by the session's life alone, and the request's time-out starts
// only once it has its connection. kMaxKeptIdle connections may stay idle for as long as
// kMaxIdle (one idle longer is closed instead of used); those beyond them, left over from a
// burst, are kept for kSurplusIdle, so the next burst (a rate limit's next window, say) finds
// them open, and then closed, the oldest first, by one sweep timer of the pool's.
//
// Executor: the transport's loop owns the pool; every call runs there, so nothing is locked.
// A waiting request is a coroutine suspended in the pool's wait queue (base::BasicWaitQueue),
// woken in order of arrival by a hand-back that puts the connection in its place in line; an idle
// connection costs no timer of its own.

#include <chrono>
#include <cstddef>
#include <memory>
#include <unordered_set>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/error.hpp"
#include "base/wait_queue.hpp"
#include "http/host_resolver.hpp"
#include "http/http_connection.hpp"
#include "http/request_target.hpp"
#include "http/tls_client_context.hpp"

namespace http {

class ConnectionPool {
 public:
  static constexpr std::size_t kMaxConnections = 128;
  static constexpr std::size_t kMaxKeptIdle = 8;
  // An idle connection older than this is closed rather than used: servers drop idle ones after
  // a minute or two, and one found dead costs a request a second attempt.
  static constexpr std::chrono::seconds kMaxIdle{110};
  // Longer than a rate limit's usual window, so answers that come back together at each window
  // do not close and reopen their connections every time.
  static constexpr std::chrono::seconds kSurplusIdle{15};

  // `resolver` and `tls` (for a TLS origin) must outlive the pool.
  ConnectionPool(boost::asio::any_io_executor executor, Origin origin, HostResolver& resolver, TlsClientContext* tls,
                 std::size_t max_connections = kMaxConnections, std::size_t max_kept_idle = kMaxKeptIdle,
                 std::chrono::milliseconds surplus_idle = kSurplusIdle);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A connection for one request: open (is_open()) when it was kept idle, else new, for the
  // caller to open. `fresh`: never one that sat idle, for a request sent again after a kept one
  // failed it. Waits for as long as every connection is busy. Errors: "transport closed", and
  // "cancelled" when the waiting coroutine is cancelled.
  boost::asio::awaitable<base::Result<std::unique_ptr<HttpConnection>>> acquire(bool fresh = false);
  // Hands a connection back after its request: kept for the next one when `reusable`, else
  // closed (and its place given to a waiting request, which opens a new one).
  void release(std::unique_ptr<HttpConnection> connection, bool reusable);

  // Closes every connection, idle or busy, and fails every waiting request; later requests
  // fail with "transport closed".
  void close();

  std::size_t connections() const { return connections_; }  // idle, busy and opening
  std::size_t idle() const { return idle_.size(); }
  std::size_t waiting() const { return waiters_.size(); }

 private:
  std::unique_ptr<HttpConnection> make_connection();
  std::unique_ptr<HttpConnection> lend(std::unique_ptr<HttpConnection> connection);
  void drop_idle(std::size_t index);
  // Closes the idle connections beyond max_kept_idle_ that have sat for surplus_idle_, and arms
  // the sweep for the next one.
  void trim(SteadyTime now);
  void arm_sweep();
  // Gives a connection (kept, or new to open) to the longest waiting request; false when none waits.
  bool hand_over(std::unique_ptr<HttpConnection>& connection);
  // A connection handed to a request torn down before it took it: to the next one, or idle.
  void pass_on_unclaimed(std::unique_ptr<HttpConnection> connection);

  boost::asio::any_io_executor executor_;
  const Origin origin_;
  HostResolver& resolver_;
  TlsClientContext* tls_;
  TlsSessionSlot session_;  // TLS origins: the newest session, offered by new connections
  const std::size_t max_connections_;
  const std::size_t max_kept_idle_;
  const std::chrono::milliseconds surplus_idle_;
  boost::asio::steady_timer sweep_;  // armed while more than max_kept_idle_ are idle
  bool sweep_armed_ = false;
  std::shared_ptr<char> alive_ = std::make_shared<char>();  // the sweep's handler outlives no pool
  std::size_t connections_ = 0;
  std::vector<std::unique_ptr<HttpConnection>> idle_;  // the most recently used last
  std::unordered_set<HttpConnection*> lent_;           // carrying a request, or opening
  // Waiting requests; a woken one's place holds the connection handed over to it.
  using Waiters = base::BasicWaitQueue<std::unique_ptr<HttpConnection>>;
  Waiters waiters_{[this](std::unique_ptr<HttpConnection>&& connection) { pass_on_unclaimed(std::move(connection)); }};
  bool closed_ = false;
};

}  // namespace http
