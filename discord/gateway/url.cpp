#include "discord/gateway/url.hpp"

#include <boost/url/parse.hpp>

namespace discord {

std::string gateway_url_with_query(std::string_view url, ApiVersion version) {
  std::string text(url);
  if (text.empty() || text.back() != '/') text.push_back('/');
  text.append(version == ApiVersion::k10 ? "?v=10&encoding=json" : "?v=6&encoding=json");
  return text;
}

base::Result<GatewayEndpoint> parse_gateway_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return base::fail("malformed gateway address " + std::string(url) + ": " + parsed.error().message());
  GatewayEndpoint endpoint;
  std::string scheme(parsed->scheme());
  if (scheme == "wss") {
    endpoint.tls = true;
  } else if (scheme == "ws") {
    endpoint.tls = false;
  } else {
    return base::fail("unsupported gateway scheme \"" + scheme + "\"");
  }
  endpoint.host = parsed->encoded_host();
  if (endpoint.host.empty()) return base::fail("gateway address " + std::string(url) + " names no host");
  // An IPv6 literal arrives in brackets, which neither resolving nor SNI wants.
  if (endpoint.host.front() == '[' && endpoint.host.back() == ']') {
    endpoint.host = endpoint.host.substr(1, endpoint.host.size() - 2);
  }
  endpoint.port = parsed->has_port() ? std::string(parsed->port()) : (endpoint.tls ? "443" : "80");
  endpoint.target = parsed->encoded_path();
  if (endpoint.target.empty()) endpoint.target = "/";
  if (parsed->has_query()) {
    endpoint.target.push_back('?');
    endpoint.target.append(parsed->encoded_query());
  }
  return endpoint;
}

}  // namespace discord
