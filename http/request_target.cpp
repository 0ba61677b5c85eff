/*
 * Splits an address into the origin to connect to and the target to request, filling in the
 * default port and path so that later code never meets an empty one.
 */
#include "http/request_target.hpp"

#include <boost/url/parse.hpp>

namespace http {

std::string Origin::key() const { return std::string(tls ? "https://" : "http://") + host + ":" + port; }

std::string Origin::host_header() const {
  // A colon in the host can only mean an IPv6 literal, whose brackets parsing removed; they go
  // back on here, before a port is added.
  std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port == (tls ? "443" : "80")) return name;
  return name + ":" + port;
}

base::Result<RequestTarget> parse_request_target(std::string_view url, Schemes schemes) {
  auto unsupported = [url] { return base::fail("unsupported address: " + std::string(url)); };
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return unsupported();
  RequestTarget out;
  const std::string_view scheme = parsed->scheme();
  const bool web_socket = schemes == Schemes::kWebSocket;
  if (scheme == (web_socket ? "wss" : "https")) {
    out.origin.tls = true;
  } else if (scheme == (web_socket ? "ws" : "http")) {
    out.origin.tls = false;
  } else {
    return unsupported();
  }
  out.origin.host = parsed->encoded_host_address();
  if (out.origin.host.starts_with('[') && out.origin.host.ends_with(']')) {
    out.origin.host = out.origin.host.substr(1, out.origin.host.size() - 2);
  }
  if (out.origin.host.empty()) return unsupported();
  if (parsed->has_port()) {
    if (parsed->port().empty() || parsed->port_number() == 0) return unsupported();
    out.origin.port = std::to_string(parsed->port_number());
  } else {
    out.origin.port = out.origin.tls ? "443" : "80";
  }
  out.target = parsed->encoded_path();
  if (out.target.empty()) out.target = "/";
  // A bare "?" counts as a query and is kept, while a fragment is left out: "/a?b=1#c" gives
  // "/a?b=1".
  if (parsed->has_query()) out.target += "?" + std::string(parsed->encoded_query());
  return out;
}

}  // namespace http
