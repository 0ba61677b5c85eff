#pragma once
// The real HttpTransport: Boost.Beast's HTTP/1.1 client on one Asio event loop, with a pool of
// kept-alive connections per origin (connection_pool.hpp), plain or TLS. A request that finds
// its origin's pool full (128 connections, so ordinary traffic never does) waits for as long as
// every connection is busy; then each attempt has kTimeout from the moment it has its
// connection or begins opening one. No request waits behind another one's slow answer unless
// every connection to its origin is busy. A request that a reused connection failed
// before any byte of its answer goes once more, on a fresh connection and with a new attempt's
// time, only when sending it twice cannot do a thing twice (may_send_again).
//
// Name look-ups and the TLS context come from an HttpClientShared: the session's, which its
// gateway uses too.
//
// Executor: the caller's (a single-threaded loop, or a strand over one: the session's loop); the
// transport starts no thread. The pools and connections belong to that executor alone.

#include <chrono>
#include <memory>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "http/http.hpp"
#include "http/http_client_shared.hpp"

namespace http {

enum class FailedAt;  // http_connection.hpp

// Whether a request that failed on its connection goes once more, on a fresh one: only when
// the connection was reused (a kept one the server may have closed meanwhile) and either none
// of the request got out, or the method is idempotent (GET, HEAD, PUT, DELETE, OPTIONS) and no
// byte of the answer came. Never after a time-out (`error`'s kind) or part of an answer: a POST
// that the server may have carried out is not sent again.
bool may_send_again(std::string_view method, const base::Error& error, FailedAt failed_at, bool reused);

class BeastTransport final : public HttpTransport {
 public:
  static constexpr std::chrono::seconds kTimeout{20};

  // On `executor`, which must be single-threaded and outlive every request, with the look-ups
  // and the TLS context of that loop. `attempt_timeout` other than kTimeout is for tests.
  BeastTransport(boost::asio::any_io_executor executor, HttpClientShared shared,
                 std::chrono::milliseconds attempt_timeout = kTimeout);
  // Closes every connection; requests under way fail with "transport closed".
  ~BeastTransport() override;
  BeastTransport(const BeastTransport&) = delete;
  BeastTransport& operator=(const BeastTransport&) = delete;

  // For coroutines on executor(): runs there from start to end.
  boost::asio::awaitable<base::Result<HttpResponse>> async_perform(HttpRequest request);
  // `request` outlives the awaited call (see HttpTransport).
  boost::asio::awaitable<base::Result<HttpResponse>> perform(const HttpRequest& request) override;

  boost::asio::any_io_executor executor() const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;  // shared with every request under way
};

}  // namespace http
