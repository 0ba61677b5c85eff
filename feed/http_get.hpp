#pragma once
// One HTTP GET through libcurl, body read in full. Blocks until the transfer ends: no time-out is
// set, so a server that never answers keeps the caller waiting forever.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace feed {

// The response body, whatever the status. Redirects are followed; the proxy environment
// variables apply. A failed transfer reads "Get \"ADDRESS\": <libcurl's message>".
base::Result<std::string> http_get(std::string_view address);

}  // namespace feed
