#pragma once
// Test helper: the Beast transport on a loop of the test's own thread, as the session runs it on
// its loop, with its own look-ups and TLS context. perform() waits for the answer from any other
// thread (the test's, or one it starts).
//
// Executor: the transport belongs to `loop`; perform() hands each request over to it.

#include <chrono>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/loop.hpp"
#include "http/beast_transport.hpp"
#include "http/http.hpp"
#include "http/http_client_shared.hpp"
#include "loop_thread.hpp"

namespace fixtures {

class LoopTransport {
 public:
  explicit LoopTransport(std::chrono::milliseconds attempt_timeout = http::BeastTransport::kTimeout)
      : LoopTransport(http::HostResolver::system_lookup, attempt_timeout) {}
  explicit LoopTransport(http::HostResolver::LookupFunction lookup,
                         std::chrono::milliseconds attempt_timeout = http::BeastTransport::kTimeout)
      : transport_(loop_.executor(), http::HttpClientShared::make(loop_.executor(), std::move(lookup)),
                   attempt_timeout) {}

  base::Result<http::HttpResponse> perform(const http::HttpRequest& request) {
    return base::block_on(loop_.executor(), transport_.async_perform(request));
  }
  boost::asio::awaitable<base::Result<http::HttpResponse>> async_perform(http::HttpRequest request) {
    return transport_.async_perform(std::move(request));
  }
  boost::asio::any_io_executor executor() { return loop_.executor(); }

 private:
  LoopThread loop_;  // outlives the transport, whose closing it runs
  http::BeastTransport transport_;
};

// A GET of `url`, as the transport tests ask for one.
inline http::HttpRequest get(std::string url) {
  http::HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  return request;
}

}  // namespace fixtures
