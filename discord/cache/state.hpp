#pragma once
// State: the client's local cache of the bot's own user, its guilds with their channels and
// its private channels. Written by the gateway's reader and the router's channel adds, and read
// by the handlers, all coroutines on the session's loop; main sets the own user at start-up
// from its own thread, and tests and benchmarks fill it from theirs. For those, one shared_mutex
// guards guilds and channels; the own user is a pointer swapped whole, so it can be read
// without that lock.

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

  // The bot's own user, or null when none is known. Takes no cache lock.
  std::shared_ptr<const User> me() const;
  void set_me(std::optional<User> user);

  // A copy of the cached channel, or "state cache not found". Takes the read lock.
  base::Result<Channel> channel(std::string_view id) const;
  // Adds or replaces a channel: a held ID is replaced; a new DM or group DM joins the private
  // channels; any other new channel joins its guild, "state cache not found" without the guild.
  base::Result<> channel_add(Channel channel);
  void channel_remove(std::string_view id);

  // A copy of the cached guild, or "state cache not found".
  base::Result<Guild> guild(std::string_view id) const;
  // Copies of every cached guild with its channels (a reload hands them on, since a resumed
  // session gets no GUILD_CREATE again). Takes the read lock.
  std::vector<Guild> guilds() const;
  // GUILD_CREATE and GUILD_UPDATE: adds the guild or replaces it with its channels.
  void guild_add(Guild guild);
  void guild_remove(std::string_view id);

  // READY: the own user, the guilds and the private channels it lists.
  void apply_ready(const Ready& ready);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace discord
