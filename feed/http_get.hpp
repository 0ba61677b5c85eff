#pragma once
// One HTTP GET through libcurl, body read up to a bound. Blocks until the transfer ends: no
// time-out is set, so a server that never answers keeps the caller waiting forever.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace feed {

// The longest body read, counted after libcurl has undone any compression: far above any real
// feed, and well below what would strain the process (a compressed answer can inflate a
// thousandfold, an endless one never ends).
inline constexpr std::size_t kMaxBody = 16 * 1024 * 1024;

// The response body, whatever the status. Redirects are followed; the proxy environment
// variables apply. A failed transfer reads "Get \"ADDRESS\": <libcurl's message>"; a body
// longer than `max_body` bytes ends the transfer and reads
// "Get \"ADDRESS\": response body too large (over N bytes)".
base::Result<std::string> http_get(std::string_view address, std::size_t max_body = kMaxBody);

}  // namespace feed
