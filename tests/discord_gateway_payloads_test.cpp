// The gateway's wire texts, byte for byte: identify, resume, heartbeat and the status update.

#include "discord/gateway/payloads.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace discord
