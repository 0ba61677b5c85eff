#include "discord/gateway/url.hpp"

#include "discord/gateway/compression.hpp"

namespace discord {

std::string gateway_url_with_query(std::string_view url, ApiVersion version, GatewayCompression compression) {
  std::string text(url);
  if (text.empty() || text.back() != '/') text.push_back('/');
  text.append(version == ApiVersion::k10 ? "?v=10&encoding=json" : "?v=6&encoding=json");
  text.append(compression_query(compression));
  return text;
}

}  // namespace discord
