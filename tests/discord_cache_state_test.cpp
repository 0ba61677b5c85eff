#include "discord/cache/state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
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

// IDs are held as numbers: a record whose ID is no snowflake has no place, as one without an ID.
TEST(State, IdsThatAreNoSnowflakesFindNoPlace) {
  const char* const bad[] = {"", "abc", "012", "-1", "+1", " 1", "1 ", "18446744073709551616", "1e3"};
  for (const char* id : bad) {
    SCOPED_TRACE(id);
    State state;
    state.guild_add(guild(id, {channel("11", id)}));
    EXPECT_FALSE(state.guild(id));
    expect_missing(state, "11");
    state.guild_add(guild("10", {channel(id, "10"), channel("12", "10")}));
    EXPECT_EQ(ids(state.guild("10")->channels), std::vector<std::string>{"12"});
    auto added = state.channel_add(channel(id, "", kChannelDirectMessage));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().text, "state cache not found");
    EXPECT_FALSE(state.channel_add(channel("13", id)));
    expect_missing(state, id);
  }
  State state;
  state.guild_add(guild("0", {channel("18446744073709551615", "0", 0, "last")}));
  EXPECT_EQ(state.channel("18446744073709551615")->guild_id, "0");
  EXPECT_EQ(state.guild("0")->channels.at(0).name, "last");
}

// A channel renamed over and over keeps its guild's names from growing: the names it left
// behind are dropped once they are most of the buffer.
TEST(State, RenamesDoNotGrowTheCache) {
  State state;
  state.guild_add(guild("10", {channel("11", "10", 0, "a"), channel("12", "10", 0, "b")}, "Home"));
  const std::size_t before = state.bytes();
  for (int round = 0; round < 20000; ++round) {
    const std::string name = std::string(static_cast<std::size_t>(1 + round % 90), 'x') + std::to_string(round);
    ASSERT_TRUE(state.channel_add(channel("11", "10", 0, name)));
    ASSERT_EQ(state.channel("11")->name, name);
  }
  EXPECT_LT(state.bytes(), before + 16 * 1024);
  auto home = state.guild("10");
  EXPECT_EQ(home->name, "Home");
  EXPECT_EQ(home->channels.at(1).name, "b");
}

// Many guilds and channels coming and going, IDs close together so that their places collide:
// every look-up must agree with a plain model of the same rules.
TEST(State, ChurnAgreesWithAPlainModel) {
  struct Model {
    std::map<std::string, std::vector<Channel>> guilds;  // each guild's channels, in order
    std::map<std::string, Channel> private_channels;
    std::optional<Channel> find(const std::string& id) const {
      for (const auto& [guild_id, channels] : guilds) {
        for (const Channel& c : channels) {
          if (c.id == id) return c;
        }
      }
      if (auto found = private_channels.find(id); found != private_channels.end()) return found->second;
      return std::nullopt;
    }
    void forget(const std::string& id) {
      for (auto& [guild_id, channels] : guilds) std::erase_if(channels, [&](const Channel& c) { return c.id == id; });
      private_channels.erase(id);
    }
  };
  Model model;
  State state;
  std::mt19937 random(7);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto channel_id = [&] { return std::to_string(1000 + pick(300)); };
  auto guild_id = [&] { return std::to_string(1 + pick(12)); };
  for (int step = 0; step < 4000; ++step) {
    const int what = pick(10);
    if (what < 3) {  // a guild listed, with some channels listed twice or taken from elsewhere
      Guild g = guild(guild_id(), {});
      std::vector<Channel> listed;
      for (int n = pick(40); n > 0; --n) {
        Channel c = channel(channel_id(), g.id, pick(3), "c" + std::to_string(step));
        c.position = pick(100);
        g.channels.push_back(c);
        auto held = std::find_if(listed.begin(), listed.end(), [&](const Channel& l) { return l.id == c.id; });
        if (held != listed.end()) {
          *held = c;
        } else {
          listed.push_back(c);
        }
      }
      for (const Channel& c : listed) model.forget(c.id);
      model.guilds[g.id] = listed;
      state.guild_add(g);
    } else if (what < 6) {  // a channel added or replaced
      Channel c = channel(channel_id(), pick(2) ? guild_id() : "", pick(5), "n" + std::to_string(step));
      const bool held = model.find(c.id).has_value();
      const bool known_guild = model.guilds.contains(c.guild_id);
      const bool is_private = c.type == kChannelDirectMessage || c.type == kChannelGroupDirectMessage;
      EXPECT_EQ(state.channel_add(c).has_value(), held || is_private || known_guild);
      if (held) {
        for (auto& [id, channels] : model.guilds) {
          for (Channel& m : channels) {
            if (m.id == c.id) m = channel(c.id, id, c.type, c.name);
          }
        }
        if (auto p = model.private_channels.find(c.id); p != model.private_channels.end()) {
          p->second = channel(c.id, "", c.type, c.name);
        }
      } else if (is_private) {
        model.private_channels[c.id] = channel(c.id, "", c.type, c.name);
      } else if (known_guild) {
        model.guilds[c.guild_id].push_back(c);
      }
    } else if (what < 8) {
      const std::string id = channel_id();
      model.forget(id);
      state.channel_remove(id);
    } else if (what < 9) {
      const std::string id = guild_id();
      model.guilds.erase(id);
      state.guild_remove(id);
    } else {
      for (const auto& [id, channels] : model.guilds) {
        auto held = state.guild(id);
        ASSERT_TRUE(held) << id;
        ASSERT_EQ(ids(held->channels), ids(channels)) << "guild " << id << " at step " << step;
      }
    }
    for (int id = 1000; id < 1300; ++id) {
      const std::string text = std::to_string(id);
      std::optional<Channel> want = model.find(text);
      auto got = state.channel(text);
      ASSERT_EQ(got.has_value(), want.has_value()) << text << " at step " << step;
      if (want) {
        ASSERT_EQ(got->guild_id, want->guild_id) << text;
        ASSERT_EQ(got->name, want->name) << text;
        ASSERT_EQ(got->type, want->type) << text;
      }
    }
  }
  EXPECT_EQ(state.guilds().size(), model.guilds.size());
}

}  // namespace
}  // namespace discord
