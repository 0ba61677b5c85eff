#pragma once
// The real HttpTransport: Boost.Beast's HTTP/1.1 client on one Asio event loop, with a pool of
// kept-alive connections per origin (connection_pool.hpp), plain or TLS. Every request has
// kTimeout from the moment it is asked for, waiting for a connection included; no request waits
// behind another one's slow answer unless every connection to its origin is busy.
//
// Name look-ups and the TLS context come from an HttpClientShared: the session's, which its
// gateway uses too, or, standalone, one of the transport's own.
//
// Executor: either the caller's (a single-threaded loop, or a strand over one; the transport
// starts no thread; the session's loop) or, standalone, an io_context of its own run by one
// thread named `rest-io` (for tests and benchmarks). The pools and connections belong to that
// executor alone; perform_blocking() hands over to it.

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "discord/rest/http.hpp"
#include "discord/rest/http_client_shared.hpp"

namespace discord {

class BeastTransport final : public HttpTransport {
 public:
  static constexpr std::chrono::seconds kTimeout{20};

  // Standalone: starts `rest-io`, which ends with the transport, and makes its own look-ups
  // (through `lookup`: tests make it slow) and TLS context.
  explicit BeastTransport(HostResolver::LookupFunction lookup = HostResolver::system_lookup);
  // On `executor`, which must be single-threaded and outlive every request, with the look-ups
  // and the TLS context of that loop.
  BeastTransport(boost::asio::any_io_executor executor, HttpClientShared shared);
  // Closes every connection; requests under way fail with "transport closed".
  ~BeastTransport() override;
  BeastTransport(const BeastTransport&) = delete;
  BeastTransport& operator=(const BeastTransport&) = delete;

  // For coroutines on executor(): runs there from start to end.
  boost::asio::awaitable<base::Result<HttpResponse>> async_perform(HttpRequest request);
  // The deadline is taken at the call; `request` outlives the awaited call (see HttpTransport).
  boost::asio::awaitable<base::Result<HttpResponse>> perform(const HttpRequest& request) override;
  // For any other thread (never the loop's own: it would wait for itself): waits for the answer.
  base::Result<HttpResponse> perform_blocking(const HttpRequest& request);

  boost::asio::any_io_executor executor() const;

 private:
  struct Core;
  struct Loop;
  std::unique_ptr<Loop> loop_;  // standalone only
  std::shared_ptr<Core> core_;  // shared with every request under way
};

}  // namespace discord
