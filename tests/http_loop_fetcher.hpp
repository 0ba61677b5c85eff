#pragma once
// Test helper: an http::Fetcher on a loop of its own thread, as the feed watcher runs one on the
// session's loop, with its own look-ups and TLS context. get() and run() wait for the result
// from the test's thread.
//
// Executor: the fetcher belongs to the loop; get() and run() hand their work over to it.

#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/loop.hpp"
#include "http/fetch.hpp"
#include "http/http_client_shared.hpp"
#include "loop_thread.hpp"

namespace fixtures {

class LoopFetcher {
 public:
  // Host names are looked up through `lookup`; the TLS context reads SSL_CERT_FILE now.
  explicit LoopFetcher(http::FetchSettings settings = {},
                       http::HostResolver::LookupFunction lookup = http::HostResolver::system_lookup)
      : fetcher_(loop_.executor(), http::HttpClientShared::make(loop_.executor(), std::move(lookup)),
                 std::move(settings)) {}

  base::Result<http::HttpResponse> get(std::string url) { return run(fetcher_.get(std::move(url))); }
  // Runs `work` (a coroutine that uses fetcher()) on the loop to its end.
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    return base::block_on(loop_.executor(), std::move(work));
  }
  http::Fetcher& fetcher() { return fetcher_; }

 private:
  LoopThread loop_;  // outlives the fetcher
  http::Fetcher fetcher_;
};

}  // namespace fixtures
