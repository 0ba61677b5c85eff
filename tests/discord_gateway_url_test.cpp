// The gateway's address: the query the client adds and the parts it connects to.

#include "discord/gateway/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace discord {
namespace {

TEST(GatewayUrl, AddsSlashOnlyWhenMissingThenTheQuery) {
  EXPECT_EQ(gateway_url_with_query("wss://gateway.discord.gg"), "wss://gateway.discord.gg/?v=6&encoding=json");
  EXPECT_EQ(gateway_url_with_query("wss://gateway.discord.gg/"), "wss://gateway.discord.gg/?v=6&encoding=json");
  EXPECT_EQ(gateway_url_with_query("ws://127.0.0.1:4000/gateway"), "ws://127.0.0.1:4000/gateway/?v=6&encoding=json");
}

TEST(GatewayUrl, TheQueryNamesTheApiVersion) {
  EXPECT_EQ(gateway_url_with_query("wss://gateway.discord.gg", ApiVersion::k6),
            "wss://gateway.discord.gg/?v=6&encoding=json");
  EXPECT_EQ(gateway_url_with_query("wss://gateway.discord.gg", ApiVersion::k10),
            "wss://gateway.discord.gg/?v=10&encoding=json");
  EXPECT_EQ(gateway_url_with_query("ws://127.0.0.1:4000/gateway/", ApiVersion::k10),
            "ws://127.0.0.1:4000/gateway/?v=10&encoding=json");
}

TEST(GatewayUrl, ParsesTheParts) {
  struct Case {
    std::string url;
    bool tls;
    std::string host, port, target;
  };
  const std::vector<Case> cases = {
      {"wss://gateway.discord.gg/?v=6&encoding=json", true, "gateway.discord.gg", "443", "/?v=6&encoding=json"},
      {"ws://127.0.0.1:4000/gateway/?v=6&encoding=json", false, "127.0.0.1", "4000", "/gateway/?v=6&encoding=json"},
      {"ws://localhost", false, "localhost", "80", "/"},
      {"wss://[::1]:8443/x", true, "::1", "8443", "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto endpoint = parse_gateway_url(c.url);
    ASSERT_TRUE(endpoint) << endpoint.error().text;
    EXPECT_EQ(endpoint->tls, c.tls);
    EXPECT_EQ(endpoint->host, c.host);
    EXPECT_EQ(endpoint->port, c.port);
    EXPECT_EQ(endpoint->target, c.target);
  }
}

TEST(GatewayUrl, RefusesWhatIsNoWebSocketAddress) {
  for (const char* url : {"https://gateway.discord.gg/", "not a url", "ws://", ""}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(parse_gateway_url(url));
  }
}

}  // namespace
}  // namespace discord
