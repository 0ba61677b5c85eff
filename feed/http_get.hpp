#pragma once
// The reader's HTTP GET: the HTTP client's fetch (http/fetch.hpp: redirects, gzip and deflate,
// the environment's proxy, no time-out) with the reader's User-Agent and bound, and its errors
// in the reader's form.
//
// Executor: the fetcher's loop; http_get runs there, suspended while it waits.

#include <cstddef>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "http/fetch.hpp"

namespace feed {

// The longest body read, counted after compression is undone: far above any real feed, and well
// below what would strain the process (a compressed answer can inflate a thousandfold, an
// endless one never ends).
inline constexpr std::size_t kMaxBody = 16 * 1024 * 1024;

// The reader's settings for its fetcher: User-Agent "tovrin-feed/<version>", bodies up to
// `max_body` bytes, the proxy of the environment (read now).
http::FetchSettings fetch_settings(std::size_t max_body = kMaxBody);

// The response body, whatever the status. A failed transfer reads "Get \"ADDRESS\": <the
// client's text>", a body over the fetcher's bound "Get \"ADDRESS\": response body too large
// (over N bytes)", and the transfer ends there.
boost::asio::awaitable<base::Result<std::string>> http_get(http::Fetcher& http, std::string address);

}  // namespace feed
