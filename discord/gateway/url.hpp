#pragma once
// The gateway's address: the query the client adds to what Discord names, and the parts a
// connection needs.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "discord/api_version.hpp"

namespace discord {

// "wss://gateway.discord.gg" -> "wss://gateway.discord.gg/?v=6&encoding=json" (or v=10).
std::string gateway_url_with_query(std::string_view url, ApiVersion version = ApiVersion::k6);

struct GatewayEndpoint {
  bool tls = true;  // wss (TLS) or ws (plain TCP, for local stand-ins)
  std::string host;
  std::string port;    // "443" for wss and "80" for ws unless given
  std::string target;  // path and query, at least "/"
};

base::Result<GatewayEndpoint> parse_gateway_url(std::string_view url);

}  // namespace discord
