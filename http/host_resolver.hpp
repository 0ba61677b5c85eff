#pragma once
// Name look-ups shared by every connection of one loop, REST's and the gateway's. One look-up
// per host and port at a time: whoever asks while one is under way waits for that one instead of
// starting another. A result is kept for kKeep (a failure not at all), and dropped at once when a
// connect to its addresses fails, so that the next opening asks again. getaddrinfo blocks and
// Asio's resolver runs every look-up of a loop on its one thread, one after another, so a slow
// host would hold up every other: here each look-up under way has a short-lived thread of its own
// (named `resolve`), which posts the result back to the loop. IP addresses are not looked up.
//
// Executor: the loop given at construction owns the resolver; resolve() and forget() run there
// alone. The look-up threads touch nothing of it but a mutex-guarded flag and the loop's queue,
// and outlive it harmlessly: a result that comes after the resolver is gone is dropped.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/error.hpp"

namespace http {

class HostResolver {
 public:
  using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;
  // The blocking look-up, run on a look-up thread; its error text says why nothing was found.
  // It must stay callable for as long as a look-up may run, so it owns what it uses.
  using LookupFunction = std::function<base::Result<Endpoints>(const std::string& host, const std::string& port)>;

  // How long a found result is used for new connections.
  static constexpr std::chrono::seconds kKeep{60};

  // Never empty when found. Otherwise an error of kind kNotFound (its text the look-up's reason),
  // kTimedOut or kCancelled.
  using Resolved = base::Result<Endpoints>;

  explicit HostResolver(boost::asio::any_io_executor executor, LookupFunction lookup = system_lookup,
                        std::chrono::steady_clock::duration keep = kKeep);
  // Look-ups still under way run to their end on their threads; their results are dropped.
  ~HostResolver();
  HostResolver(const HostResolver&) = delete;
  HostResolver& operator=(const HostResolver&) = delete;

  // The addresses of `host` (an IP address is its own, at once), waiting on `timer` (the
  // caller's) at most until `deadline`. Cancelling `timer` ends the wait with base::cancelled(). A waiter
  // that gives up leaves the look-up running for the others and for the cache.
  boost::asio::awaitable<Resolved> resolve(const std::string& host, const std::string& port,
                                           std::chrono::steady_clock::time_point deadline,
                                           boost::asio::steady_timer& timer);

  // A connect to the addresses found for `host` failed: the next asker looks it up again. A
  // look-up under way is left alone: its result is newer than the addresses that failed.
  void forget(const std::string& host, const std::string& port);

  // getaddrinfo (through Asio, so its errors read as Asio's: "Host not found (authoritative)").
  static base::Result<Endpoints> system_lookup(const std::string& host, const std::string& port);

 private:
  struct Entry;
  struct Core;
  std::shared_ptr<Core> core_;  // shared with the results posted back to the loop
};

}  // namespace http
