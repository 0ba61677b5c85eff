#pragma once
// Which HTTP proxy a fetch goes through, read from the environment the way curl reads it:
// http_proxy for plain http (lower case only, since a CGI program finds the request's "Proxy:"
// header in HTTP_PROXY), https_proxy or HTTPS_PROXY for https, and no_proxy or NO_PROXY for the
// hosts that go direct. A proxy is an HTTP one, written "[http://]host[:port]", port 1080 when
// none is given (curl's default).
//
// Executor: none; values and pure functions that any thread may use.

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "http/request_target.hpp"

namespace http {

struct ProxySettings {
  std::string http{};      // the proxy of plain-http addresses; empty: none
  std::string https{};     // the proxy of https addresses, reached through CONNECT; empty: none
  std::string no_proxy{};  // host names and domains that go direct, comma-separated; "*" for all

  // Names in the environment are looked up through `getenv` (tests pass their own).
  static ProxySettings from_environment(const std::function<const char*(const char*)>& getenv = ::getenv);
};

// Whether `host` goes direct under `no_proxy`: "*" alone matches every host; each other entry
// (blanks around it and one leading dot dropped) matches itself and its subdomains, without
// regard to case, so "example.com" and ".example.com" both match "www.example.com".
bool bypasses_proxy(std::string_view no_proxy, std::string_view host);

// The proxy for a request to `origin` (plain, never TLS), or nullopt to connect directly. Fails
// with "Couldn't resolve proxy name" for an address that does not parse and with "Couldn't
// connect to server" for a scheme other than http, curl's words for both.
base::Result<std::optional<Origin>> proxy_for(const ProxySettings& settings, const Origin& origin);

}  // namespace http
