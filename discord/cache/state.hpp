#pragma once
// State: the client's local cache of the bot's own user, its guilds with their channels and
// its private channels, kept compact: each guild holds its channels as one block of small fixed
// records (a 64-bit ID, its name's place, type and position) and their names in one buffer of its
// own, and one flat table finds a channel's place by its ID. Only what a reader of the cache uses
// is kept: a channel's ID, guild, name, type and position; a guild's ID, name and availability.
//
// IDs are Discord's snowflakes, held as 64-bit integers: a record whose ID is not one (not a
// decimal number without leading zeros below 2^64) has no place here, as a record without an ID
// has none, and is looked up in vain. A guild's listed channel belongs to that guild, and a
// private channel to none, whatever their own `guild_id` said.
//
// Executor: the session's loop, alone. The gateway's reader, the router's channel adds and the
// handlers all run there, so the cache takes no lock; start-up hands it the own user on the loop
// too. Tests that use a State without a loop keep to one thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "discord/records/types.hpp"

namespace discord {

class State {
 public:
  State();
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The bot's own user, or null when none is known. A new one replaces it whole, so a reader's
  // record never changes under it.
  std::shared_ptr<const User> me() const;
  void set_me(std::optional<User> user);

  // A copy of the cached channel, or "state cache not found".
  base::Result<Channel> channel(std::string_view id) const;
  // The cached channel's type, without a copy of the channel; none when the cache lacks it.
  std::optional<int> channel_type(std::string_view id) const;
  // Adds or replaces a channel: a held ID is replaced; a new DM or group DM joins the private
  // channels; any other new channel joins its guild, "state cache not found" without the guild
  // (or without a snowflake for its ID).
  base::Result<> channel_add(Channel channel);
  void channel_remove(std::string_view id);

  // A copy of the cached guild, or "state cache not found".
  base::Result<Guild> guild(std::string_view id) const;
  // Copies of every cached guild with its channels (a reload hands them on, since a resumed
  // session gets no GUILD_CREATE again).
  std::vector<Guild> guilds() const;
  // GUILD_CREATE and GUILD_UPDATE: adds the guild or replaces it with its channels.
  void guild_add(Guild guild);
  void guild_remove(std::string_view id);

  // READY: the own user, the guilds and the private channels it lists.
  void apply_ready(const Ready& ready);

  // About how many bytes the cached guilds and channels hold, for benchmarks.
  std::size_t bytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace discord
