#pragma once
// HTTP as the REST client needs it: one request in, one response out, awaited on the session's
// loop. The Beast transport is the real one (beast_transport.hpp); tests hand the session a fake
// transport that records requests.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "http/request_target.hpp"

namespace http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string url;     // absolute
  Headers headers;
  std::string body;
  // Where `url` goes, already parsed, for a caller that sends many requests to one origin: with
  // an origin, the transport takes it and `target` (path and query) and never parses `url`,
  // which then only names the request; without one, it parses `url`.
  std::shared_ptr<const Origin> origin;
  std::string target;
};

struct HttpResponse {
  int status = 0;
  std::string status_line;  // "401 Unauthorized": the code and the reason phrase
  Headers headers;          // names as received
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// The longest answer body a transport reads. Discord's answers are a few kilobytes; a longer
// body fails the request with response_too_large_text() instead of filling the memory.
inline constexpr std::size_t kMaxResponseBody = 16 * 1024 * 1024;
// "response body too large (over 16777216 bytes)"
std::string response_too_large_text();

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Performs one request, awaited on the caller's executor (the session's loop), which it must
  // not block. A network failure or time-out is an Error with the HTTP layer's text; a body over
  // kMaxResponseBody one with response_too_large_text(). `request` must outlive the awaited call
  // (the caller awaits it at once), so no request is copied on its way out.
  virtual boost::asio::awaitable<base::Result<HttpResponse>> perform(const HttpRequest& request) = 0;
};

}  // namespace http
