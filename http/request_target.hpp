#pragma once
// Where a request goes: the origin (scheme, host, port) that picks its connection pool, and the
// target (path and query) that goes on its request line. The WebSocket client's addresses (ws,
// wss) parse here too, so both kinds of connection agree on ports, IPv6 literals and the Host
// header.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace http {

struct Origin {
  bool tls = true;   // https or wss, else http or ws
  std::string host;  // as written in the address, without brackets around an IPv6 literal
  std::string port;  // "443" over TLS and "80" without unless given

  // "https://discord.com:443": one pool per key.
  std::string key() const;
  // The Host header: the host, with the port when it is not the scheme's own.
  std::string host_header() const;
};

struct RequestTarget {
  Origin origin;
  std::string target;  // path and query, at least "/"
};

// The schemes an address may have: HTTP's (http, https) or WebSocket's (ws, wss), each pair
// plain and over TLS.
enum class Schemes { kHttp, kWebSocket };

// Fails with "unsupported address: <url>" for anything but an absolute address of `schemes`
// with a host and a port from 1 to 65535.
base::Result<RequestTarget> parse_request_target(std::string_view url, Schemes schemes = Schemes::kHttp);

}  // namespace http
