// The gateway's wire texts, its address handling and its timing rules.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "discord/gateway/heartbeat.hpp"
#include "discord/gateway/payloads.hpp"
#include "discord/gateway/url.hpp"

namespace discord {
namespace {

using namespace std::chrono_literals;

TEST(GatewayPayloads, IdentifyIsExact) {
  EXPECT_EQ(identify_payload("Bot a.b\"c"),
            "{\"op\":2,\"d\":{\"token\":\"Bot a.b\\\"c\",\"properties\":{\"$os\":\"linux\",\"$browser\":\"" +
                std::string(kClientBrowser) +
                "\",\"$device\":\"\",\"$referer\":\"\",\"$referring_domain\":\"\"},"
                "\"large_threshold\":250,\"compress\":true}}");
}

TEST(GatewayPayloads, IdentifyNamesTheShardOnlyWhenThereAreSeveral) {
  const std::string kWithoutShard = identify_payload("T");
  EXPECT_EQ(identify_payload("T", Shard{0, 1}), kWithoutShard);
  EXPECT_EQ(kWithoutShard.find("shard"), std::string::npos);
  // The shard is the identify's last member, after "compress".
  const std::string kHead = kWithoutShard.substr(0, kWithoutShard.size() - 2);
  EXPECT_EQ(identify_payload("T", Shard{0, 2}), kHead + ",\"shard\":[0,2]}}");
  EXPECT_EQ(identify_payload("T", Shard{1, 2}), kHead + ",\"shard\":[1,2]}}");
  EXPECT_EQ(identify_payload("T", Shard{15, 16}), kHead + ",\"shard\":[15,16]}}");
}

TEST(GatewayPayloads, ResumeAndHeartbeatAreExact) {
  EXPECT_EQ(resume_payload("T", "s1", 42), "{\"op\":6,\"d\":{\"token\":\"T\",\"session_id\":\"s1\",\"seq\":42}}");
  EXPECT_EQ(heartbeat_payload(0), "{\"op\":1,\"d\":0}");
  EXPECT_EQ(heartbeat_payload(17), "{\"op\":1,\"d\":17}");
}

TEST(GatewayPayloads, StatusIsExact) {
  EXPECT_EQ(status_payload(0, "with #pel-q"),
            "{\"op\":3,\"d\":{\"since\":null,\"game\":{\"name\":\"with #pel-q\",\"type\":0,"
            "\"timestamps\":{},\"assets\":{}},\"afk\":false,\"status\":\"online\"}}");
  EXPECT_EQ(status_payload(1500, "x"),
            "{\"op\":3,\"d\":{\"since\":1500,\"game\":{\"name\":\"x\",\"type\":0,"
            "\"timestamps\":{},\"assets\":{}},\"afk\":false,\"status\":\"online\"}}");
  EXPECT_NE(status_payload(-1, "x").find("\"since\":null"), std::string::npos);
}

TEST(GatewayUrl, AddsSlashOnlyWhenMissingThenTheQuery) {
  EXPECT_EQ(gateway_url_with_query("wss://gateway.discord.gg"), "wss://gateway.discord.gg/?v=6&encoding=json");
  EXPECT_EQ(gateway_url_with_query("wss://gateway.discord.gg/"), "wss://gateway.discord.gg/?v=6&encoding=json");
  EXPECT_EQ(gateway_url_with_query("ws://127.0.0.1:4000/gateway"), "ws://127.0.0.1:4000/gateway/?v=6&encoding=json");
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

TEST(DurationText, WritesUnitLetters) {
  struct Case {
    std::chrono::nanoseconds duration;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1500ns, "1.5\xC2\xB5s"},
      {250ms, "250ms"},
      {1ms + 500us, "1.5ms"},
      {1s, "1s"},
      {41250ms, "41.25s"},
      {72500ms, "1m12.5s"},
      {60s, "1m0s"},
      {1h, "1h0m0s"},
      {3723s + 1ns, "1h2m3.000000001s"},
      {-1500ms, "-1.5s"},
  };
  for (const Case& c : cases) EXPECT_EQ(duration_text(c.duration), c.text) << c.duration.count();
}

TEST(ReconnectDelay, DoublesFromOneSecondUpToTenMinutes) {
  std::vector<long> delays;
  for (int failures = 1; failures <= 13; ++failures) delays.push_back(reconnect_delay(failures).count());
  EXPECT_EQ(delays, (std::vector<long>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 600, 600, 600}));
  EXPECT_EQ(reconnect_delay(1000).count(), 600);
}

TEST(AckOverdue, OnlyPastFivePeriods) {
  EXPECT_FALSE(ack_overdue(0ns, 41250ms));
  EXPECT_FALSE(ack_overdue(5 * 41250ms, 41250ms));
  EXPECT_TRUE(ack_overdue(5 * 41250ms + 1ns, 41250ms));
  EXPECT_FALSE(ack_overdue(5 * kLongestHeartbeatPeriod, kLongestHeartbeatPeriod));
  EXPECT_TRUE(ack_overdue(5 * kLongestHeartbeatPeriod + 1ns, kLongestHeartbeatPeriod));
  // Periods whose five-fold overflows a nanosecond count are never overdue, not at once.
  for (auto period : {std::chrono::milliseconds(10'000'000'000'000), std::chrono::milliseconds::max()}) {
    EXPECT_FALSE(ack_overdue(300us, period)) << period.count();
    EXPECT_FALSE(ack_overdue(std::chrono::nanoseconds::max(), period)) << period.count();
  }
}

TEST(FailuresBeforeReconnecting, AFirstShortLivedConnectionIsRetriedAtOnceThenBackOff) {
  std::vector<long> delays;
  for (int losses = 0; losses <= 5; ++losses) {
    const int failures = failures_before_reconnecting(losses);
    delays.push_back(failures == 0 ? 0 : reconnect_delay(failures).count());
  }
  EXPECT_EQ(delays, (std::vector<long>{0, 0, 1, 2, 4, 8}));
}

}  // namespace
}  // namespace discord
