#pragma once
// Where a request goes: the origin (scheme, host, port) that picks its connection pool, and the
// target (path and query) that goes on its request line.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace http {

struct Origin {
  bool tls = true;   // https, else http
  std::string host;  // as written in the address, without brackets around an IPv6 literal
  std::string port;  // "443" for https and "80" for http unless given

  // "https://discord.com:443": one pool per key.
  std::string key() const;
  // The Host header: the host, with the port when it is not the scheme's own.
  std::string host_header() const;
};

struct RequestTarget {
  Origin origin;
  std::string target;  // path and query, at least "/"
};

// Fails with "unsupported address: <url>" for anything but an absolute http or https address.
base::Result<RequestTarget> parse_request_target(std::string_view url);

}  // namespace http
