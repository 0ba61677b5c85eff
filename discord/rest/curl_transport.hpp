#pragma once
// The real HttpTransport.

#include <memory>

#include "discord/rest/http.hpp"

namespace discord {

// libcurl's multi interface on an I/O thread of its own: a 20-second time-out per request, a few
// kept-alive connections shared by every calling thread (multiplexed over HTTP/2), certificate
// and host-name verification left on.
std::unique_ptr<HttpTransport> make_curl_transport();

}  // namespace discord
