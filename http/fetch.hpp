#pragma once
// One GET with a client's usual defaults, for a document fetched now and then rather than an
// API called all the time: redirects followed (at most max_redirects, to http and https only),
// the body's gzip or deflate undone as it arrives and bounded after decoding, the proxy of the
// environment (proxy.hpp: absolute-form requests to an http proxy, connect.hpp's CONNECT through
// it for https),
// and no time-out at all: a server that never answers keeps the fetch waiting, for as long as
// its caller lets it. The body is read whatever the status. Each request opens a connection of
// its own and closes it after the answer: nothing is pooled, as such fetches come minutes apart.
//
// Its errors are curl's words for the same failures, so that a report reads as it always has:
// "Unsupported protocol", "URL using bad/illegal format or missing URL", "Couldn't resolve host
// name", "Couldn't resolve proxy name", "Couldn't connect to server", "SSL connect error", "SSL
// peer certificate or SSH remote key was not OK", "Failed sending data to the peer", "Server
// returned nothing (no headers, no data)", "Weird server reply", "Failure when receiving data
// from the peer" (a reset, a broken chunk, a refused CONNECT), "Transferred a partial file" (the
// peer closed before the end of the body), "Number of redirects hit maximum amount",
// kBadEncodingText (content_decoding.hpp), and body_too_large_text(max_body) (kTooLarge). A
// connection that could not be made keeps connect()'s kind under curl's words.
//
// Executor: the loop given at construction owns the fetcher; get() runs there, and the shared
// look-ups and TLS context are that loop's.

#include <cstddef>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "http/http.hpp"
#include "http/http_client_shared.hpp"
#include "http/proxy.hpp"

namespace http {

struct FetchSettings {
  std::string user_agent{};                 // the User-Agent header; none when empty
  std::size_t max_body = kMaxResponseBody;  // decoded bytes
  int max_redirects = 10;
  ProxySettings proxies{};  // none by default; ProxySettings::from_environment() for the environment's
};

class Fetcher {
 public:
  // `shared` (the loop's look-ups and TLS context) is kept for as long as the fetcher lives.
  Fetcher(boost::asio::any_io_executor executor, HttpClientShared shared, FetchSettings settings);

  // The last answer's status, headers and decoded body, once no redirect is left to follow.
  // The Fetcher must outlive the awaited call.
  boost::asio::awaitable<base::Result<HttpResponse>> get(std::string url);

  const FetchSettings& settings() const { return settings_; }

 private:
  boost::asio::any_io_executor executor_;
  HttpClientShared shared_;
  FetchSettings settings_;
};

// "response body too large (over N bytes)", the REST transport's text for its own bound.
std::string body_too_large_text(std::size_t max_body);

}  // namespace http
