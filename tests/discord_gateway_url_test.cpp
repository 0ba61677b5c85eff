// The gateway's address: the query the client adds.

#include "discord/gateway/url.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace discord
