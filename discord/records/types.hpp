#pragma once
// Discord's records as this client uses them, decoded from the gateway's and the API's JSON.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "base/error.hpp"

namespace discord {

struct User {
  std::string id;
  std::string username;
  std::string discriminator;
  bool bot = false;
  bool operator==(const User&) const = default;
};

// Channel types the client cares about; every other value is kept as received.
inline constexpr int kChannelDirectMessage = 1;
inline constexpr int kChannelGroupDirectMessage = 3;

// A new member of Channel or Guild must also be taught to the streaming guild reader
// (discord/frame/guild_reader.*), which reads a guild's payload without this file's decoders; the
// frame fuzz target (fuzz/discord_frame_fuzz.cpp) checks that the two readings agree.
struct Channel {
  std::string id;
  std::string guild_id;  // empty for direct-message channels
  std::string name;
  int type = 0;
  int position = 0;
};

struct Guild {
  std::string id;
  std::string name;
  bool unavailable = false;
  std::vector<Channel> channels;
};

// A guild's payload lists its channels without their guild's ID: a channel that names no guild
// takes `guild_id`. Every reader of a guild's payload, and the cache, goes through this.
void take_guild_id(Channel& channel, std::string_view guild_id);
// take_guild_id for each of the guild's channels.
void fill_channel_guild_ids(Guild& guild);

// A new member of Message or User must also be taught to the streaming message reader
// (discord/frame/message_reader.*), which the gateway's reader takes every MESSAGE_CREATE through;
// tests/discord_frame_message_test.cpp and the frame fuzz target check that the readings agree.
struct Message {
  std::string id;
  std::string channel_id;
  std::string guild_id;
  std::string content;
  User author;
  std::vector<User> mentions;
  bool operator==(const Message&) const = default;
};

// Empties `message` for the next one decoded into it, keeping its texts' memory: the gateway reads
// every MESSAGE_CREATE into one record. A new member of Message or User is emptied here too.
void clear_keeping_memory(Message& message);

// READY's "application": the bot's application (whose ID names its commands) and its flags.
struct Application {
  std::string id;
  std::int64_t flags = 0;
};
// The application's flags that allow the message content intent: past Discord's threshold for
// approved bots, and below it for the others.
inline constexpr std::int64_t kApplicationMessageContent = std::int64_t{1} << 18;
inline constexpr std::int64_t kApplicationMessageContentLimited = std::int64_t{1} << 19;

struct Ready {
  int version = 0;
  std::string session_id;
  std::string resume_gateway_url;  // where a resume of this session goes (version 10); may be empty
  User user;
  std::vector<Guild> guilds;
  std::vector<Channel> private_channels;
  Application application;
};

// GET gateway/bot: the gateway's address, the shard count Discord suggests, and how many new
// sessions (identifies) the bot may still start before `reset_after` (milliseconds) passes.
struct SessionStartLimit {
  int total = 0;
  int remaining = 0;
  std::int64_t reset_after = 0;
  int max_concurrency = 1;
};
struct GatewayBot {
  std::string url;
  int shards = 0;
  SessionStartLimit session_start_limit;
};

// The MESSAGE_CREATE event: it carries the new message.
struct MessageCreate {
  Message message;
};

// An interaction's chosen option: its name and its value, as text (a string option's own).
struct InteractionOption {
  std::string name;
  std::string value;
};

// INTERACTION_CREATE: a user ran one of the application's commands (type 2) or did something
// else with it. Answered once, through its `id` and `token`, within Discord's deadline.
inline constexpr int kInteractionApplicationCommand = 2;
struct Interaction {
  std::string id;
  std::string application_id;
  std::string token;
  int type = 0;
  std::string guild_id;  // empty in a direct message
  std::string channel_id;
  User user;                               // "member.user" in a guild, "user" in a direct message
  std::string name;                        // data.name: the command
  std::vector<InteractionOption> options;  // data.options
};

// Each decoder fills `out` as far as the JSON allows and fails on the first member of the
// wrong shape, so a partly decoded record can still be used.
base::Result<> decode(const boost::json::value& json, User& out);
base::Result<> decode(const boost::json::value& json, Channel& out);
base::Result<> decode(const boost::json::value& json, Guild& out);
base::Result<> decode(const boost::json::value& json, Message& out);
base::Result<> decode(const boost::json::value& json, Ready& out);
base::Result<> decode(const boost::json::value& json, SessionStartLimit& out);
base::Result<> decode(const boost::json::value& json, GatewayBot& out);
base::Result<> decode(const boost::json::value& json, Application& out);
base::Result<> decode(const boost::json::value& json, InteractionOption& out);
base::Result<> decode(const boost::json::value& json, Interaction& out);

}  // namespace discord
