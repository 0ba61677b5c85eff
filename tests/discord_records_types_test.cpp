#include "discord/records/types.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace discord {
namespace {

boost::json::value parse(std::string_view text) { return boost::json::parse(text); }

TEST(DecodeUser, AllMembers) {
  User user;
  auto decoded = decode(parse(R"({"id":"80351110224678912","username":"Nelly","discriminator":"1337",
                                  "avatar":"8342729096ea3675442027381ff50dfe","bot":true,"flags":64})"),
                        user);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(user.id, "80351110224678912");
  EXPECT_EQ(user.username, "Nelly");
  EXPECT_EQ(user.discriminator, "1337");
  EXPECT_TRUE(user.bot);
}

TEST(DecodeChannel, IdsMayBeNumbers) {
  Channel channel;
  ASSERT_TRUE(decode(parse(R"({"id":41771983423143937,"guild_id":18446744073709551615,"type":0})"), channel));
  EXPECT_EQ(channel.id, "41771983423143937");
  EXPECT_EQ(channel.guild_id, "18446744073709551615");
}

TEST(DecodeChannel, NullAndAbsentMembersKeepDefaults) {
  Channel channel;
  channel.name = "kept";
  ASSERT_TRUE(decode(parse(R"({"id":"1","guild_id":null,"name":null,"type":null,"extra":[1,{"a":2}]})"), channel));
  EXPECT_EQ(channel.id, "1");
  EXPECT_EQ(channel.guild_id, "");
  EXPECT_EQ(channel.name, "kept");
  EXPECT_EQ(channel.type, 0);
  Channel untouched;
  EXPECT_TRUE(decode(parse("null"), untouched));
}

TEST(DecodeChannel, WrongMemberFailsButKeepsWhatCameBefore) {
  struct Case {
    std::string json;
    std::string member;
  };
  const Case cases[] = {
      {R"({"id":"1","name":"general","type":"text","position":3})", "\"type\""},
      {R"({"id":"1","name":"general","type":1.5,"position":3})", "\"type\""},
      {R"({"id":"1","name":"general","type":4294967296,"position":3})", "\"type\""},
      {R"({"id":"1","name":"general","type":true,"position":3})", "\"type\""},
  };
  for (const Case& c : cases) {
    Channel channel;
    auto decoded = decode(parse(c.json), channel);
    ASSERT_FALSE(decoded) << c.json;
    EXPECT_TRUE(decoded.error().text.starts_with("json: cannot decode member " + c.member)) << decoded.error().text;
    EXPECT_EQ(channel.id, "1");
    EXPECT_EQ(channel.name, "general");
    EXPECT_EQ(channel.position, 0);  // after the bad member
  }
  Channel channel;
  auto decoded = decode(parse(R"({"id":{"no":1}})"), channel);
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().text.find("\"id\""), std::string::npos);
}

TEST(DecodeChannel, NonObjectFails) {
  for (std::string_view json : {"[]", "\"1\"", "7", "true"}) {
    Channel channel;
    EXPECT_FALSE(decode(parse(json), channel)) << json;
  }
}

TEST(DecodeGuild, ChannelsTakeTheGuildsId) {
  Guild guild;
  auto decoded = decode(parse(R"({"channels":[{"id":"11","name":"a","type":0,"position":1},
                                              {"id":"12","guild_id":"99","type":2}],
                                  "id":"10","name":"Home","unavailable":false,"roles":[]})"),
                        guild);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(guild.id, "10");
  EXPECT_EQ(guild.name, "Home");
  ASSERT_EQ(guild.channels.size(), 2u);
  EXPECT_EQ(guild.channels[0].guild_id, "10");
  EXPECT_EQ(guild.channels[0].position, 1);
  EXPECT_EQ(guild.channels[1].guild_id, "99");
  EXPECT_EQ(guild.channels[1].type, 2);
}

TEST(DecodeGuild, BadChannelKeepsTheOnesBefore) {
  Guild guild;
  auto decoded = decode(parse(R"({"id":"10","channels":[{"id":"11"},{"id":"12","type":"x"},{"id":"13"}]})"), guild);
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().text.find("\"type\""), std::string::npos);
  ASSERT_EQ(guild.channels.size(), 2u);
  EXPECT_EQ(guild.channels[0].id, "11");
  EXPECT_EQ(guild.channels[1].id, "12");
  EXPECT_EQ(guild.channels[1].guild_id, "10");
  Guild not_a_list;
  EXPECT_FALSE(decode(parse(R"({"id":"10","channels":{}})"), not_a_list));
}

TEST(DecodeMessage, AllMembers) {
  Message message;
  auto decoded = decode(parse(R"({"id":"100","channel_id":"7","guild_id":"10","content":"t!help",
                                  "author":{"id":"5","username":"ann"},"tts":false,
                                  "mentions":[{"id":"42","username":"tovrin","member":{"nick":null}},{"id":"6"}],
                                  "mention_roles":[]})"),
                        message);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(message.id, "100");
  EXPECT_EQ(message.channel_id, "7");
  EXPECT_EQ(message.guild_id, "10");
  EXPECT_EQ(message.content, "t!help");
  EXPECT_EQ(message.author.id, "5");
  EXPECT_EQ(message.author.username, "ann");
  ASSERT_EQ(message.mentions.size(), 2u);
  EXPECT_EQ(message.mentions[0].id, "42");
  EXPECT_EQ(message.mentions[1].id, "6");
}

TEST(DecodeMessage, BadAuthorKeepsEarlierMembers) {
  Message message;
  auto decoded =
      decode(parse(R"({"channel_id":"7","content":"hi","author":{"id":"5","bot":"yes"},"id":"100"})"), message);
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().text.find("\"bot\""), std::string::npos);
  EXPECT_EQ(message.channel_id, "7");
  EXPECT_EQ(message.content, "hi");
  EXPECT_EQ(message.author.id, "5");
}

TEST(DecodeReady, UnavailableGuildsAndPrivateChannels) {
  Ready ready;
  auto decoded = decode(parse(R"({"v":6,"session_id":"abc","user":{"id":"42","username":"tovrin","bot":true},
                                  "guilds":[{"id":"10","unavailable":true},{"id":"20","unavailable":true}],
                                  "private_channels":[{"id":"30","type":1,"recipients":[{"id":"5"}]}],
                                  "relationships":[],"_trace":["x"]})"),
                        ready);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(ready.version, 6);
  EXPECT_EQ(ready.session_id, "abc");
  EXPECT_EQ(ready.user.id, "42");
  ASSERT_EQ(ready.guilds.size(), 2u);
  EXPECT_EQ(ready.guilds[1].id, "20");
  EXPECT_TRUE(ready.guilds[1].unavailable);
  ASSERT_EQ(ready.private_channels.size(), 1u);
  EXPECT_EQ(ready.private_channels[0].type, kChannelDirectMessage);
}

TEST(DecodeReady, BadVersionKeepsNothingAfterIt) {
  Ready ready;
  auto decoded = decode(parse(R"({"session_id":"abc","v":"6","user":{"id":"42"}})"), ready);
  ASSERT_FALSE(decoded);
  EXPECT_TRUE(decoded.error().text.starts_with("json: cannot decode member \"v\"")) << decoded.error().text;
  EXPECT_EQ(ready.session_id, "abc");
  EXPECT_EQ(ready.user.id, "");
}

TEST(DecodeReady, TheApplicationAndItsFlags) {
  Ready ready;
  auto decoded = decode(parse(R"({"v":10,"application":{"id":"900","flags":524288},"session_id":"s"})"), ready);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(ready.application.id, "900");
  EXPECT_EQ(ready.application.flags, kApplicationMessageContentLimited);
}

// The user is the member's in a guild and the interaction's own in a direct message; an option
// that is no string keeps its JSON text.
TEST(DecodeInteraction, InAGuildAndInADirectMessage) {
  struct Case {
    const char* what;
    const char* json;
    std::string guild_id;
  };
  const Case cases[] = {
      {"guild", R"({"id":"1","application_id":"9","type":2,"token":"tok","guild_id":"3","channel_id":"4",
                    "member":{"user":{"id":"7","username":"alice"},"roles":[],"permissions":"8"},
                    "data":{"id":"55","name":"fortune","type":1,
                            "options":[{"name":"file","type":3,"value":"quaz"},{"name":"n","type":4,"value":12}]},
                    "locale":"en-US","version":1})",
       "3"},
      {"direct message", R"({"id":"1","application_id":"9","type":2,"token":"tok","channel_id":"4",
                             "user":{"id":"7","username":"alice"},"context":1,
                             "data":{"name":"fortune","options":[{"name":"file","value":"quaz"},
                                                                 {"name":"n","value":12}]}})",
       ""},
  };
  for (const Case& c : cases) {
    Interaction interaction;
    auto decoded = decode(parse(c.json), interaction);
    ASSERT_TRUE(decoded) << c.what << ": " << decoded.error().text;
    EXPECT_EQ(interaction.id, "1") << c.what;
    EXPECT_EQ(interaction.application_id, "9") << c.what;
    EXPECT_EQ(interaction.token, "tok") << c.what;
    EXPECT_EQ(interaction.type, kInteractionApplicationCommand) << c.what;
    EXPECT_EQ(interaction.guild_id, c.guild_id) << c.what;
    EXPECT_EQ(interaction.channel_id, "4") << c.what;
    EXPECT_EQ(interaction.user.id, "7") << c.what;
    EXPECT_EQ(interaction.user.username, "alice") << c.what;
    EXPECT_EQ(interaction.name, "fortune") << c.what;
    ASSERT_EQ(interaction.options.size(), 2u) << c.what;
    EXPECT_EQ(interaction.options[0].name, "file") << c.what;
    EXPECT_EQ(interaction.options[0].value, "quaz") << c.what;
    EXPECT_EQ(interaction.options[1].value, "12") << c.what;
  }
}

}  // namespace
}  // namespace discord
