#include "discord/cache/state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace discord {
namespace {

Channel channel(std::string id, std::string guild_id, int type = 0, std::string name = {}) {
  Channel out;
  out.id = std::move(id);
  out.guild_id = std::move(guild_id);
  out.type = type;
  out.name = std::move(name);
  return out;
}

Guild guild(std::string id, std::vector<Channel> channels, std::string name = "guild") {
  Guild out;
  out.id = std::move(id);
  out.name = std::move(name);
  out.channels = std::move(channels);
  return out;
}

std::vector<std::string> ids(const std::vector<Channel>& channels) {
  std::vector<std::string> out;
  for (const Channel& c : channels) out.push_back(c.id);
  return out;
}

void expect_missing(const State& state, std::string_view id) {
  auto found = state.channel(id);
  ASSERT_FALSE(found) << id;
  EXPECT_EQ(found.error().text, "state cache not found");
}

TEST(State, EmptyCacheHoldsNothing) {
  State state;
  EXPECT_EQ(state.me(), nullptr);
  expect_missing(state, "1");
  auto missing = state.guild("1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "state cache not found");
}

TEST(State, OwnUserIsSwappedWhole) {
  State state;
  User me;
  me.id = "42";
  me.username = "tovrin";
  state.set_me(me);
  std::shared_ptr<const User> held = state.me();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->username, "tovrin");
  me.username = "renamed";
  state.set_me(me);
  EXPECT_EQ(held->username, "tovrin");  // an earlier reader's copy stays as it was
  EXPECT_EQ(state.me()->username, "renamed");
  state.set_me(std::nullopt);
  EXPECT_EQ(state.me(), nullptr);
}

TEST(State, GuildChannelsCanBeLookedUp) {
  State state;
  state.guild_add(guild("10", {channel("11", "10", 0, "general"), channel("12", "", 2, "voice")}, "Home"));
  auto general = state.channel("11");
  ASSERT_TRUE(general);
  EXPECT_EQ(general->name, "general");
  auto voice = state.channel("12");
  ASSERT_TRUE(voice);
  EXPECT_EQ(voice->guild_id, "10");  // a guild's listed channel belongs to it
  auto home = state.guild("10");
  ASSERT_TRUE(home);
  EXPECT_EQ(home->name, "Home");
  EXPECT_EQ(ids(home->channels), (std::vector<std::string>{"11", "12"}));
}

TEST(State, LookupsGiveCopies) {
  State state;
  state.guild_add(guild("10", {channel("11", "10", 0, "general")}));
  auto copy = state.channel("11");
  copy->name = "changed";
  auto held_guild = state.guild("10");
  held_guild->channels.clear();
  EXPECT_EQ(state.channel("11")->name, "general");
  EXPECT_EQ(state.guild("10")->channels.size(), 1u);
}

TEST(State, ChannelAddFollowsItsType) {
  State state;
  state.guild_add(guild("10", {}));
  struct Case {
    Channel channel;
    bool added;
  };
  const Case cases[] = {
      {channel("20", "", kChannelDirectMessage), true},
      {channel("21", "", kChannelGroupDirectMessage), true},
      {channel("22", "10", 0), true},
      {channel("23", "99", 0), false},  // unknown guild
      {channel("24", "", 0), false},    // no guild at all
      {channel("25", "99", 4), false},
  };
  for (const Case& c : cases) {
    auto added = state.channel_add(c.channel);
    EXPECT_EQ(added.has_value(), c.added) << c.channel.id;
    if (!added) {
      EXPECT_EQ(added.error().text, "state cache not found");
      expect_missing(state, c.channel.id);
    } else {
      auto found = state.channel(c.channel.id);
      ASSERT_TRUE(found) << c.channel.id;
      EXPECT_EQ(found->type, c.channel.type);
    }
  }
  EXPECT_EQ(ids(state.guild("10")->channels), std::vector<std::string>{"22"});
}

TEST(State, ChannelAddReplacesAHeldChannel) {
  State state;
  state.guild_add(guild("10", {channel("11", "10", 0, "old"), channel("12", "10")}));
  ASSERT_TRUE(state.channel_add(channel("11", "10", 0, "new")));
  EXPECT_EQ(state.channel("11")->name, "new");
  EXPECT_EQ(ids(state.guild("10")->channels), (std::vector<std::string>{"11", "12"}));
  ASSERT_TRUE(state.channel_add(channel("30", "", kChannelDirectMessage, "dm")));
  ASSERT_TRUE(state.channel_add(channel("30", "", kChannelDirectMessage, "dm again")));
  EXPECT_EQ(state.channel("30")->name, "dm again");
}

TEST(State, ChannelRemove) {
  State state;
  state.guild_add(guild("10", {channel("11", "10"), channel("12", "10")}));
  ASSERT_TRUE(state.channel_add(channel("30", "", kChannelDirectMessage)));
  state.channel_remove("11");
  state.channel_remove("30");
  state.channel_remove("unknown");
  expect_missing(state, "11");
  expect_missing(state, "30");
  EXPECT_TRUE(state.channel("12"));
  EXPECT_EQ(ids(state.guild("10")->channels), std::vector<std::string>{"12"});
  // A removed DM can come back.
  ASSERT_TRUE(state.channel_add(channel("30", "", kChannelDirectMessage)));
  EXPECT_TRUE(state.channel("30"));
}

TEST(State, GuildAddReplacesTheGuildWhole) {
  State state;
  state.guild_add(guild("10", {channel("11", "10"), channel("12", "10")}, "before"));
  state.guild_add(guild("10", {channel("12", "10", 0, "kept"), channel("13", "10")}, "after"));
  expect_missing(state, "11");
  EXPECT_EQ(state.channel("12")->name, "kept");
  EXPECT_TRUE(state.channel("13"));
  auto replaced = state.guild("10");
  EXPECT_EQ(replaced->name, "after");
  EXPECT_EQ(ids(replaced->channels), (std::vector<std::string>{"12", "13"}));
}

TEST(State, ChannelListedByAnotherGuildMovesThere) {
  State state;
  state.guild_add(guild("10", {channel("11", "10")}));
  state.guild_add(guild("20", {channel("11", "20")}));
  EXPECT_EQ(state.channel("11")->guild_id, "20");
  EXPECT_TRUE(state.guild("10")->channels.empty());
  state.guild_remove("20");
  expect_missing(state, "11");
}

TEST(State, ListingsThatRepeatOrMoveChannels) {
  State state;
  // Listed twice: held once, as the later record has it.
  state.guild_add(
      guild("10", {channel("11", "10", 0, "first"), channel("12", "10"), channel("11", "10", 0, "second")}));
  EXPECT_EQ(state.channel("11")->name, "second");
  EXPECT_EQ(ids(state.guild("10")->channels), (std::vector<std::string>{"11", "12"}));
  // A direct-message channel listed by a guild leaves the private channels.
  ASSERT_TRUE(state.channel_add(channel("31", "", kChannelDirectMessage)));
  state.guild_add(guild("20", {channel("31", "20")}));
  EXPECT_EQ(state.channel("31")->guild_id, "20");
  // A guild listed again after one of its channels moved away leaves the moved one alone.
  state.guild_add(guild("20", {channel("12", "20")}));
  state.guild_add(guild("10", {channel("11", "10")}));
  EXPECT_EQ(state.channel("12")->guild_id, "20");
  expect_missing(state, "31");
  EXPECT_EQ(ids(state.guild("20")->channels), (std::vector<std::string>{"12"}));
  EXPECT_EQ(ids(state.guild("10")->channels), (std::vector<std::string>{"11"}));
  state.guild_remove("20");
  expect_missing(state, "12");
  EXPECT_TRUE(state.channel("11"));
}

TEST(State, GuildRemoveTakesItsChannels) {
  State state;
  state.guild_add(guild("10", {channel("11", "10")}));
  state.guild_add(guild("20", {channel("21", "20")}));
  state.guild_remove("10");
  state.guild_remove("unknown");
  EXPECT_FALSE(state.guild("10"));
  expect_missing(state, "11");
  EXPECT_TRUE(state.channel("21"));
  EXPECT_FALSE(state.channel_add(channel("12", "10")));
}

TEST(State, ApplyReady) {
  State state;
  Ready ready;
  ready.user.id = "42";
  ready.user.username = "tovrin";
  Guild unavailable;
  unavailable.id = "10";
  unavailable.unavailable = true;
  ready.guilds = {unavailable, guild("20", {channel("21", "20")})};
  ready.private_channels = {channel("30", "", kChannelDirectMessage), channel("31", "", kChannelGroupDirectMessage)};
  state.apply_ready(ready);
  ASSERT_NE(state.me(), nullptr);
  EXPECT_EQ(state.me()->id, "42");
  EXPECT_TRUE(state.guild("10")->unavailable);
  EXPECT_TRUE(state.channel("21"));
  EXPECT_TRUE(state.channel("30"));
  EXPECT_TRUE(state.channel("31"));
  // The unavailable guild's channels arrive with its GUILD_CREATE.
  EXPECT_TRUE(state.channel_add(channel("11", "10")));
}

// Threads read while another writes, as start-up and the tests reach the cache from off the
// loop; run under TSan to check the locking.
TEST(State, ConcurrentReadersAndAWriter) {
  State state;
  state.guild_add(guild("10", {channel("11", "10")}));
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  std::atomic<long> reads{0};
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        if (auto c = state.channel("11")) {
          EXPECT_EQ(c->id, "11");
        }
        if (auto g = state.guild("10")) {
          EXPECT_FALSE(g->channels.empty());
        }
        (void)state.channel("12");
        if (auto me = state.me()) {
          EXPECT_FALSE(me->id.empty());
        }
        ++reads;
      }
    });
  }
  for (int round = 0; round < 300; ++round) {
    User me;
    me.id = std::to_string(round + 1);
    state.set_me(me);
    state.guild_add(guild("10", {channel("11", "10", 0, std::to_string(round)), channel("12", "10")}));
    (void)state.channel_add(channel("13", "10"));
    state.channel_remove("12");
    (void)state.channel_add(channel("40", "", kChannelDirectMessage));
    state.channel_remove("40");
  }
  while (reads.load() < 100) std::this_thread::yield();
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(state.channel("11")->name, "299");
}

}  // namespace
}  // namespace discord
