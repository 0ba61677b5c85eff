// Applying gateway events to the cache, each through its own function, also when the payload
// decodes only in part.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "discord/cache/events.hpp"

namespace discord {
namespace {

AppliedEvent apply(State& state, std::string_view name, std::string_view json) {
  boost::json::value payload = boost::json::parse(json);
  return apply_event(state, name, &payload);
}

constexpr std::string_view kGuild = R"({"id":"1001","name":"Guild","channels":[
    {"id":"2001","name":"general","type":0},{"id":"2002","name":"voice","type":2}]})";

TEST(Events, ReadyFillsTheOwnUserGuildsAndPrivateChannels) {
  State state;
  auto applied = apply(state, "READY", R"({"v":6,"session_id":"s-1","user":{"id":"900","username":"tovrin"},
      "guilds":[{"id":"1001","unavailable":true}],"private_channels":[{"id":"3001","type":1}]})");
  EXPECT_TRUE(applied.decoded);
  EXPECT_EQ(applied.session_id, "s-1");
  ASSERT_NE(state.me(), nullptr);
  EXPECT_EQ(state.me()->username, "tovrin");
  EXPECT_TRUE(state.guild("1001"));
  auto dm = state.channel("3001");
  ASSERT_TRUE(dm);
  EXPECT_EQ(dm->type, kChannelDirectMessage);
}

TEST(Events, GuildCreateUpdateDelete) {
  State state;
  EXPECT_TRUE(apply(state, "GUILD_CREATE", kGuild).decoded);
  auto channel = state.channel("2001");
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->guild_id, "1001");
  EXPECT_TRUE(state.channel("2002"));

  // An update without channels keeps the cached ones; one with channels replaces them.
  EXPECT_TRUE(apply(state, "GUILD_UPDATE", R"({"id":"1001","name":"Renamed"})").decoded);
  EXPECT_EQ(state.guild("1001")->name, "Renamed");
  EXPECT_TRUE(state.channel("2001"));
  EXPECT_TRUE(apply(state, "GUILD_UPDATE", R"({"id":"1001","name":"R","channels":[{"id":"2003","type":0}]})").decoded);
  EXPECT_FALSE(state.channel("2001"));
  EXPECT_TRUE(state.channel("2003"));

  EXPECT_TRUE(apply(state, "GUILD_DELETE", R"({"id":"1001","unavailable":false})").decoded);
  EXPECT_FALSE(state.guild("1001"));
  EXPECT_FALSE(state.channel("2003"));
}

TEST(Events, ChannelCreateUpdateDelete) {
  State state;
  apply(state, "GUILD_CREATE", kGuild);
  EXPECT_TRUE(apply(state, "CHANNEL_CREATE", R"({"id":"2009","guild_id":"1001","name":"new","type":0})").decoded);
  EXPECT_EQ(state.channel("2009")->name, "new");
  EXPECT_TRUE(apply(state, "CHANNEL_UPDATE", R"({"id":"2009","guild_id":"1001","name":"renamed","type":0})").decoded);
  EXPECT_EQ(state.channel("2009")->name, "renamed");
  EXPECT_TRUE(apply(state, "CHANNEL_CREATE", R"({"id":"3002","type":1})").decoded);
  EXPECT_TRUE(state.channel("3002"));
  EXPECT_TRUE(apply(state, "CHANNEL_DELETE", R"({"id":"2009","guild_id":"1001","type":0})").decoded);
  EXPECT_FALSE(state.channel("2009"));
  // A channel of a guild the cache lacks stays out, and that is no decode error.
  EXPECT_TRUE(apply(state, "CHANNEL_CREATE", R"({"id":"4001","guild_id":"9999","type":0})").decoded);
  EXPECT_FALSE(state.channel("4001"));
}

TEST(Events, APartlyBadPayloadIsAppliedAsFarAsItDecoded) {
  State state;
  auto guild = apply(state, "GUILD_CREATE", R"({"id":"1001","channels":[{"id":"2001","type":0}],"name":5})");
  EXPECT_FALSE(guild.decoded);
  EXPECT_TRUE(state.channel("2001"));

  auto message = apply(state, "MESSAGE_CREATE", R"({"channel_id":"2001","content":"hi","mentions":"x"})");
  EXPECT_FALSE(message.decoded);
  ASSERT_TRUE(message.message);
  EXPECT_EQ(message.message->message.content, "hi");
}

TEST(Events, MessageCreateIsHandedOnAndUnknownEventsAreIgnored) {
  State state;
  auto message =
      apply(state, "MESSAGE_CREATE",
            R"({"id":"m1","channel_id":"2001","content":"t!help","author":{"id":"7"},"mentions":[{"id":"900"}]})");
  EXPECT_TRUE(message.decoded);
  ASSERT_TRUE(message.message);
  EXPECT_EQ(message.message->message.author.id, "7");
  ASSERT_EQ(message.message->message.mentions.size(), 1u);

  auto unknown = apply(state, "TYPING_START", R"({"channel_id":"2001"})");
  EXPECT_TRUE(unknown.decoded);
  EXPECT_FALSE(unknown.message);
  EXPECT_TRUE(apply_event(state, "GUILD_CREATE", nullptr).decoded);  // nothing to apply
}

// The gateway reads every message into one record: each must come out as from a fresh record,
// whatever the one before it left there, its decode error too.
TEST(Events, EveryMessageReadsAsIntoAFreshRecord) {
  const std::vector<std::optional<std::string_view>> payloads = {
      R"({"id":"m1","channel_id":"2001","guild_id":"1001","content":"t!help",
          "author":{"id":"7","username":"ann","discriminator":"0001","bot":true},
          "mentions":[{"id":"900","username":"tovrin","discriminator":"0002","bot":true},null]})",
      R"({})",
      std::nullopt,  // no payload at all
      R"({"content":"half","author":{"id":"8","bot":"yes"}})",
      R"({"id":12,"channel_id":18446744073709551615,"mentions":[{"id":"1"},5]})",
      R"({"content":null,"author":null,"mentions":null})",
  };
  const auto read = [](const std::optional<std::string_view>& payload, Message& into) {
    std::optional<boost::json::value> json;
    if (payload) json = boost::json::parse(*payload);
    Frame frame;
    frame.op = 0;
    frame.t = "MESSAGE_CREATE";
    frame.d = json ? &*json : nullptr;
    return read_message(frame, into);
  };
  for (const auto& before : payloads) {
    for (const auto& payload : payloads) {
      SCOPED_TRACE(std::string(before.value_or("(none)")) + " then " + std::string(payload.value_or("(none)")));
      Message reused;
      (void)read(before, reused);
      const base::Result<> reused_decoded = read(payload, reused);
      Message fresh;
      const base::Result<> fresh_decoded = read(payload, fresh);
      EXPECT_EQ(reused, fresh);
      ASSERT_EQ(reused_decoded.has_value(), fresh_decoded.has_value());
      if (!fresh_decoded) {
        EXPECT_EQ(reused_decoded.error().text, fresh_decoded.error().text);
      }
    }
  }
}

// The gateway's reader takes each message read while its frame is parsed: in any order, each
// comes out as from a tree, and apply_event hands it on the same.
TEST(Events, AMessageReadWhileParsedReadsAsItsTree) {
  const std::vector<std::string> payloads = {
      R"({"id":"m1","channel_id":"2001","guild_id":"1001","content":"t!help",
          "author":{"id":"7","username":"ann","discriminator":"0001","bot":true},
          "mentions":[{"id":"900","username":"tovrin","discriminator":"0002","bot":true},null]})",
      R"({})",
      R"(null)",
      R"({"content":"half","author":{"id":"8","bot":"yes"}})",
      R"({"id":12,"channel_id":18446744073709551615,"mentions":[{"id":"1"},5]})",
      R"({"content":"a","content":"b"})",
  };
  FrameDecoder reading(Inflater::kDefaultPieceSize, FrameLimits{}, GatewayCompression::kPayload,
                       MessageReading::kWhileParsing);
  FrameDecoder as_tree;
  for (const auto& before : payloads) {
    for (const auto& payload : payloads) {
      SCOPED_TRACE(before + " then " + payload);
      const std::string text = R"({"op":0,"s":3,"t":"MESSAGE_CREATE","d":)" + payload + "}";
      Message reused;
      auto first = reading.decode(false, R"({"op":0,"s":2,"t":"MESSAGE_CREATE","d":)" + before + "}");
      ASSERT_TRUE(first);
      (void)read_message(*first, reused);
      auto frame = reading.decode(false, text);
      ASSERT_TRUE(frame);
      const base::Result<> reused_decoded = read_message(*frame, reused);
      auto tree = as_tree.decode(false, text);
      ASSERT_TRUE(tree);
      Message fresh;
      const base::Result<> fresh_decoded = read_message(*tree, fresh);
      EXPECT_EQ(reused, fresh);
      ASSERT_EQ(reused_decoded.has_value(), fresh_decoded.has_value());
      if (!fresh_decoded) {
        EXPECT_EQ(reused_decoded.error().text, fresh_decoded.error().text);
      }
      State state;
      auto again = reading.decode(false, text);
      ASSERT_TRUE(again);
      AppliedEvent applied = apply_event(state, *again);
      ASSERT_TRUE(applied.message);
      EXPECT_EQ(applied.message->message, fresh);
    }
  }
}

}  // namespace
}  // namespace discord
