#pragma once
// Following a redirect: which answers are one, and where the next request goes, a Location
// header read against the address that gave it (RFC 9110, section 10.2.2: it may be relative).
//
// Executor: none; pure functions that any thread may use.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace http {

// 301, 302, 303, 307 and 308: the answers whose Location a GET follows. (300 offers choices,
// 304 says the cached copy holds; neither names where to go next.)
bool is_redirect(int status);

// The absolute address that `location` names, read against `current` (an absolute address).
// The fragment is kept (it never goes on a request line). Fails with curl's words, "URL using
// bad/illegal format or missing URL", for a location that is no URI reference.
base::Result<std::string> redirect_target(std::string_view current, std::string_view location);

}  // namespace http
