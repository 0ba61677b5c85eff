#pragma once
// The gateway's address: the query the client adds to what Discord names. Its parts come from
// http::parse_request_target with WebSocket's schemes.

#include <string>
#include <string_view>

#include "discord/api_version.hpp"
#include "discord/frame/compression.hpp"

namespace discord {

// "wss://gateway.discord.gg" -> "wss://gateway.discord.gg/?v=6&encoding=json" (or v=10), and a
// stream's "&compress=..." after it.
std::string gateway_url_with_query(std::string_view url, ApiVersion version = ApiVersion::k6,
                                   GatewayCompression compression = GatewayCompression::kPayload);

}  // namespace discord
