// The gateway's wire texts, byte for byte: identify, resume, heartbeat and the status update.

#include "discord/gateway/payloads.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace discord {
namespace {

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

TEST(GatewayPayloads, IdentifyPerApiVersion) {
  struct Case {
    ApiVersion version;
    Shard shard;
    std::string expected;
  };
  const std::string kBrowser(kClientBrowser);
  const std::string kV6Head = "{\"op\":2,\"d\":{\"token\":\"T\",\"properties\":{\"$os\":\"linux\",\"$browser\":\"" +
                              kBrowser + "\",\"$device\":\"\",\"$referer\":\"\",\"$referring_domain\":\"\"}," +
                              "\"large_threshold\":250,\"compress\":true";
  const std::string kV10Head = "{\"op\":2,\"d\":{\"token\":\"T\",\"properties\":{\"os\":\"linux\",\"browser\":\"" +
                               kBrowser + "\",\"device\":\"" + kBrowser + "\"}," +
                               "\"large_threshold\":250,\"compress\":true";
  const std::vector<Case> cases = {
      // Version 6 asks for no intents: Discord gives that version every event.
      {ApiVersion::k6, {}, kV6Head + "}}"},
      {ApiVersion::k6, {1, 2}, kV6Head + ",\"shard\":[1,2]}}"},
      // Guilds 1, guild messages 512, direct messages 4096, message content 32768.
      {ApiVersion::k10, {}, kV10Head + ",\"intents\":37377}}"},
      {ApiVersion::k10, {1, 2}, kV10Head + ",\"shard\":[1,2],\"intents\":37377}}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(identify_payload("T", c.shard, c.version), c.expected);
  }
  // Without message content: guilds, guild messages and direct messages alone; version 6 still
  // asks for none.
  EXPECT_EQ(identify_payload("T", {}, ApiVersion::k10, kIntentsWithoutMessageContent),
            kV10Head + ",\"intents\":4609}}");
  EXPECT_EQ(identify_payload("T", {}, ApiVersion::k6, kIntentsWithoutMessageContent), kV6Head + "}}");
  // A connection compressed as one stream asks for no compression of its frames.
  const std::string kV10Bare = kV10Head.substr(0, kV10Head.size() - std::string_view(",\"compress\":true").size());
  EXPECT_EQ(identify_payload("T", {}, ApiVersion::k10, kIntents, false), kV10Bare + ",\"intents\":37377}}");
  EXPECT_EQ(identify_payload("T"), identify_payload("T", {}, ApiVersion::k6));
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

TEST(GatewayPayloads, StatusPerApiVersion) {
  struct Case {
    ApiVersion version;
    std::int64_t idle;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {ApiVersion::k6, 0,
       "{\"op\":3,\"d\":{\"since\":null,\"game\":{\"name\":\"with #pel-q\",\"type\":0,"
       "\"timestamps\":{},\"assets\":{}},\"afk\":false,\"status\":\"online\"}}"},
      {ApiVersion::k10, 0,
       "{\"op\":3,\"d\":{\"since\":null,\"activities\":[{\"name\":\"with #pel-q\",\"type\":0}],"
       "\"status\":\"online\",\"afk\":false}}"},
      {ApiVersion::k10, 1500,
       "{\"op\":3,\"d\":{\"since\":1500,\"activities\":[{\"name\":\"with #pel-q\",\"type\":0}],"
       "\"status\":\"online\",\"afk\":false}}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(status_payload(c.idle, "with #pel-q", c.version), c.expected);
  }
  EXPECT_EQ(status_payload(0, "with #pel-q"), status_payload(0, "with #pel-q", ApiVersion::k6));
}

}  // namespace
}  // namespace discord
