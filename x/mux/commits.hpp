#pragma once
// Listener: the commits feed watcher, started once by start-up as a coroutine on the session's
// loop. It fetches the repository's commit feed, waits, refreshes it once, reports failures on
// standard output and returns.
//
// Executor: the loop it is spawned on (the session's). Its fetches and its wait (on the loop's
// clock) are awaited there, suspended; nothing of it blocks the loop, and it shares nothing with
// other coroutines.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "feed/feed.hpp"
#include "http/fetch.hpp"
#include "http/http_client_shared.hpp"

namespace mux {

// Where the watcher writes its reports, one call per write.
using Output = std::function<void(std::string_view)>;

// Fetches `address` through `http`, waits `wait` (from the end of the fetch and its report),
// refreshes the feed once and returns, writing a report to `out` for each failure. Without a
// feed (the fetch failed) there is nothing to refresh, and it returns quietly after the wait.
// The wait, and the reader's time, are `clock`'s. `http` and `clock` must outlive the awaited call.
boost::asio::awaitable<void> WatchFeed(http::Fetcher& http, std::string address, std::chrono::seconds wait, Output out,
                                       base::Clock& clock);

// WatchFeed of the plan9front commit log, with a 1000-second wait, onto standard output, through
// a fetcher of its own over `shared`, the look-ups and TLS context of the loop it runs on, waiting
// on `clock`.
boost::asio::awaitable<void> Listener(http::HttpClientShared shared, base::Clock& clock = base::real_clock());

}  // namespace mux
