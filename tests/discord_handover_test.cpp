// The hand-over between two images: what one encodes the next reads back whole, and anything
// else (cut short, altered, hostile, for another shard) is refused, so the bot starts afresh.

#include "discord/handover.hpp"

#include <gtest/gtest.h>

#include <string>

namespace discord {
namespace {

Message message(std::string id, std::string channel, std::string content) {
  Message m;
  m.id = std::move(id);
  m.channel_id = std::move(channel);
  m.guild_id = "41771983423143936";
  m.content = std::move(content);
  m.author = User{"80351110224678912", "Nelly", "1337", false};
  m.mentions = {User{"53908232506183680", "tovrin", "0", true}};
  return m;
}

Handover sample() {
  Handover h;
  h.session_id = "9a1c4f0e2b7d4e8f9a1c4f0e2b7d4e8f";
  h.seq = 1234567890123;
  h.gateway_url = "wss://gateway.discord.gg/?v=10&encoding=json";
  h.resume_url = "wss://gateway-us-east1-b.discord.gg/?v=10&encoding=json";
  h.shard = Shard{1, 4};
  h.unanswered = {message("1", "10", "t!fortune quaz"), message("2", "11", "<@53908232506183680> hé \"quoted\"\n"),
                  message("3", "10", "")};
  h.guilds = {
      Guild{"41771983423143936",
            "pel-q",
            false,
            {Channel{"10", "41771983423143936", "general", 0, 1}, Channel{"11", "41771983423143936", "b", 0, 2}}},
      Guild{"5", "", true, {}}};
  return h;
}

void expect_same(const Message& a, const Message& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.channel_id, b.channel_id);
  EXPECT_EQ(a.guild_id, b.guild_id);
  EXPECT_EQ(a.content, b.content);
  EXPECT_EQ(a.author.id, b.author.id);
  EXPECT_EQ(a.author.username, b.author.username);
  EXPECT_EQ(a.author.discriminator, b.author.discriminator);
  EXPECT_EQ(a.author.bot, b.author.bot);
  ASSERT_EQ(a.mentions.size(), b.mentions.size());
  for (std::size_t i = 0; i < a.mentions.size(); ++i) {
    EXPECT_EQ(a.mentions[i].id, b.mentions[i].id);
    EXPECT_EQ(a.mentions[i].bot, b.mentions[i].bot);
  }
}

TEST(Handover, RoundTripKeepsEverythingInOrder) {
  const Handover before = sample();
  auto after = decode_handover(encode_handover(before), Shard{1, 4});
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_EQ(after->session_id, before.session_id);
  EXPECT_EQ(after->seq, before.seq);
  EXPECT_EQ(after->gateway_url, before.gateway_url);
  EXPECT_EQ(after->resume_url, before.resume_url);
  EXPECT_EQ(after->shard.id, 1);
  EXPECT_EQ(after->shard.count, 4);
  ASSERT_EQ(after->unanswered.size(), before.unanswered.size());
  for (std::size_t i = 0; i < before.unanswered.size(); ++i) expect_same(after->unanswered[i], before.unanswered[i]);
  ASSERT_EQ(after->guilds.size(), 2u);
  EXPECT_EQ(after->guilds[0].id, "41771983423143936");
  EXPECT_EQ(after->guilds[0].name, "pel-q");
  ASSERT_EQ(after->guilds[0].channels.size(), 2u);
  EXPECT_EQ(after->guilds[0].channels[1].id, "11");
  EXPECT_EQ(after->guilds[0].channels[1].guild_id, "41771983423143936");
  EXPECT_EQ(after->guilds[0].channels[1].position, 2);
  EXPECT_TRUE(after->guilds[1].unavailable);
}

TEST(Handover, NoSessionAndNothingUnansweredRoundTrips) {
  auto after = decode_handover(encode_handover(Handover{}), Shard{});
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_TRUE(after->session_id.empty());
  EXPECT_EQ(after->seq, 0);
  EXPECT_TRUE(after->gateway_url.empty());
  EXPECT_TRUE(after->unanswered.empty());
}

TEST(Handover, EveryTruncationIsRefused) {
  const std::string whole = encode_handover(sample());
  for (std::size_t length = 0; length < whole.size(); ++length) {
    EXPECT_FALSE(decode_handover(std::string_view(whole).substr(0, length), Shard{1, 4})) << length;
  }
}

TEST(Handover, HostileOrForeignEncodingsAreRefused) {
  const std::string good_message =
      R"({"id":"1","channel_id":"10","content":"t!help","author":{"id":"5"},"mentions":[]})";
  auto with = [&](std::string session, std::string seq, std::string url, std::string shard, std::string list,
                  std::string guilds = "[]") {
    return R"({"handover":1,"session_id":)" + session + R"(,"seq":)" + seq + R"(,"gateway_url":)" + url +
           R"(,"shard":)" + shard + R"(,"unanswered":)" + list + R"(,"guilds":)" + guilds + "}";
  };
  const std::string ok = with(R"("abc")", "5", R"("ws://127.0.0.1:9/gateway")", "[0,1]", "[" + good_message + "]");
  ASSERT_TRUE(decode_handover(ok, Shard{})) << decode_handover(ok, Shard{}).error().text;
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"not JSON", "\x01\x02garbage", "hand-over is no JSON"},
      {"no object", "[1,2]", "hand-over is no JSON object"},
      {"another format", R"({"handover":2})", "hand-over of another format"},
      {"no format", R"({"session_id":"abc"})", "hand-over without \"handover\""},
      {"session id not text", with("17", "5", R"("")", "[0,1]", "[]"), "hand-over with a bad \"session_id\""},
      {"session id with a control", with(R"("ab\nc")", "5", R"("")", "[0,1]", "[]"),
       "hand-over with a bad \"session_id\""},
      {"session id too long", with("\"" + std::string(300, 'a') + "\"", "5", R"("")", "[0,1]", "[]"),
       "hand-over with a bad \"session_id\""},
      {"negative seq", with(R"("abc")", "-1", R"("")", "[0,1]", "[]"), "hand-over with a bad \"seq\""},
      {"fractional seq", with(R"("abc")", "1.5", R"("")", "[0,1]", "[]"), "hand-over with a bad \"seq\""},
      {"seq missing", R"({"handover":1,"session_id":"abc"})", "hand-over without \"seq\""},
      {"no websocket address", with(R"("abc")", "5", R"("http://x/")", "[0,1]", "[]"),
       "hand-over with a bad \"gateway_url\""},
      {"resume address no websocket one",
       R"({"handover":1,"session_id":"abc","seq":5,"gateway_url":"","resume_url":"http://x/","shard":[0,1],)"
       R"("unanswered":[],"guilds":[]})",
       "hand-over with a bad \"resume_url\""},
      {"another shard", with(R"("abc")", "5", R"("")", "[1,2]", "[]"), "hand-over of another shard"},
      {"shard no pair", with(R"("abc")", "5", R"("")", "[0]", "[]"), "hand-over with a bad \"shard\""},
      {"list no array", with(R"("abc")", "5", R"("")", "[0,1]", "{}"), "hand-over with a bad \"unanswered\""},
      {"message no object", with(R"("abc")", "5", R"("")", "[0,1]", "[7]"), "hand-over with a bad \"unanswered\""},
      {"message without id", with(R"("abc")", "5", R"("")", "[0,1]", R"([{"channel_id":"10"}])"),
       "hand-over with a bad \"unanswered\""},
      {"message without channel", with(R"("abc")", "5", R"("")", "[0,1]", R"([{"id":"1"}])"),
       "hand-over with a bad \"unanswered\""},
      {"message that does not decode",
       with(R"("abc")", "5", R"("")", "[0,1]", R"([{"id":"1","channel_id":"2","author":5}])"),
       "hand-over with a bad \"unanswered\""},
      {"guilds missing", R"({"handover":1,"session_id":"a","seq":1,"gateway_url":"","shard":[0,1],"unanswered":[]})",
       "hand-over without \"guilds\""},
      {"guild without id", with(R"("abc")", "5", R"("")", "[0,1]", "[]", R"([{"name":"x"}])"),
       "hand-over with a bad \"guilds\""},
      {"guild channels no list", with(R"("abc")", "5", R"("")", "[0,1]", "[]", R"([{"id":"1","channels":3}])"),
       "hand-over with a bad \"guilds\""},
  };
  for (const Case& c : cases) {
    auto decoded = decode_handover(c.text, Shard{});
    ASSERT_FALSE(decoded) << c.what;
    EXPECT_TRUE(decoded.error().text.starts_with(c.error)) << c.what << ": " << decoded.error().text;
  }
}

TEST(Handover, NeverCarriesTheToken) {
  // Nothing in the record can hold it; the encoding of a full record shows no authorization.
  const std::string text = encode_handover(sample());
  EXPECT_EQ(text.find("token"), std::string::npos);
  EXPECT_EQ(text.find("Bot "), std::string::npos);
}

}  // namespace
}  // namespace discord
