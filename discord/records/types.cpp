#include "discord/records/types.hpp"

#include <limits>
#include <string>
#include <string_view>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "discord/records/decode_error.hpp"

namespace discord {

namespace {

namespace json = boost::json;

const char* kind_name(const json::value& value) {
  switch (value.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "bool";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: return "number";
    case json::kind::string: return "string";
    case json::kind::array: return "array";
    case json::kind::object: return "object";
  }
  return "value";
}

base::Result<> wrong_member(std::string_view record, std::string_view member, const char* want,
                            const json::value& got) {
  return discord::wrong_member(record, member, want, kind_name(got));
}

base::Result<> wrong_record(std::string_view record, const json::value& got) {
  return discord::wrong_record(record, kind_name(got));
}

// The member readers below leave `out` alone for null, as absent members do.

// IDs are strings on the wire; a number is taken in its decimal form.
base::Result<> read_id(std::string_view record, std::string_view member, const json::value& value, std::string& out) {
  switch (value.kind()) {
    case json::kind::string: out.assign(value.get_string().data(), value.get_string().size()); return {};
    case json::kind::int64: out = std::to_string(value.get_int64()); return {};
    case json::kind::uint64: out = std::to_string(value.get_uint64()); return {};
    case json::kind::null: return {};
    default: return wrong_member(record, member, "string", value);
  }
}

base::Result<> read_string(std::string_view record, std::string_view member, const json::value& value,
                           std::string& out) {
  if (const json::string* text = value.if_string()) {
    out.assign(text->data(), text->size());
    return {};
  }
  if (value.is_null()) return {};
  return wrong_member(record, member, "string", value);
}

base::Result<> read_int(std::string_view record, std::string_view member, const json::value& value, int& out) {
  constexpr auto kMin = std::numeric_limits<int>::min();
  constexpr auto kMax = std::numeric_limits<int>::max();
  if (const std::int64_t* number = value.if_int64()) {
    if (*number >= kMin && *number <= kMax) {
      out = static_cast<int>(*number);
      return {};
    }
  } else if (value.is_null()) {
    return {};
  }
  return wrong_member(record, member, "integer", value);
}

base::Result<> read_int64(std::string_view record, std::string_view member, const json::value& value,
                          std::int64_t& out) {
  if (const std::int64_t* number = value.if_int64()) {
    out = *number;
    return {};
  }
  if (value.is_null()) return {};
  return wrong_member(record, member, "integer", value);
}

base::Result<> read_bool(std::string_view record, std::string_view member, const json::value& value, bool& out) {
  if (const bool* flag = value.if_bool()) {
    out = *flag;
    return {};
  }
  if (value.is_null()) return {};
  return wrong_member(record, member, "bool", value);
}

// Decodes every element of an array into `out`, keeping the elements decoded before a failure.
template <class Record>
base::Result<> read_list(std::string_view record, std::string_view member, const json::value& value,
                         std::vector<Record>& out) {
  if (value.is_null()) return {};
  const json::array* array = value.if_array();
  if (array == nullptr) return wrong_member(record, member, "array", value);
  out.clear();
  out.reserve(array->size());
  for (const json::value& element : *array) {
    auto decoded = decode(element, out.emplace_back());
    if (!decoded) return decoded;
  }
  return {};
}

// The object to walk, or null for a JSON null (which leaves the record as it is).
base::Result<const json::object*> object_of(std::string_view record, const json::value& json) {
  if (const json::object* object = json.if_object()) return object;
  if (json.is_null()) return nullptr;
  return std::unexpected(wrong_record(record, json).error());
}

// Walks the members once, in their order on the wire; `read` handles one member and fails on the
// first of the wrong shape. Members the record does not know are skipped.
template <class Read>
base::Result<> walk(std::string_view record, const json::value& json, Read read) {
  auto object = object_of(record, json);
  if (!object) return std::unexpected(object.error());
  if (*object == nullptr) return {};
  for (const json::key_value_pair& member : **object) {
    if (auto done = read(member.key(), member.value()); !done) return done;
  }
  return {};
}

}  // namespace

void take_guild_id(Channel& channel, std::string_view guild_id) {
  if (channel.guild_id.empty()) channel.guild_id = guild_id;
}

void clear_keeping_memory(Message& message) {
  message.id.clear();
  message.channel_id.clear();
  message.guild_id.clear();
  message.content.clear();
  message.author.id.clear();
  message.author.username.clear();
  message.author.discriminator.clear();
  message.author.bot = false;
  message.mentions.clear();
}

void fill_channel_guild_ids(Guild& guild) {
  for (Channel& channel : guild.channels) take_guild_id(channel, guild.id);
}

base::Result<> decode(const boost::json::value& json, User& out) {
  constexpr std::string_view kRecord = "User";
  return walk(kRecord, json, [&](std::string_view key, const json::value& value) -> base::Result<> {
    if (key == "id") return read_id(kRecord, key, value, out.id);
    if (key == "username") return read_string(kRecord, key, value, out.username);
    if (key == "discriminator") return read_string(kRecord, key, value, out.discriminator);
    if (key == "bot") return read_bool(kRecord, key, value, out.bot);
    return {};
  });
}

base::Result<> decode(const boost::json::value& json, Channel& out) {
  constexpr std::string_view kRecord = "Channel";
  return walk(kRecord, json, [&](std::string_view key, const json::value& value) -> base::Result<> {
    if (key == "id") return read_id(kRecord, key, value, out.id);
    if (key == "guild_id") return read_id(kRecord, key, value, out.guild_id);
    if (key == "name") return read_string(kRecord, key, value, out.name);
    if (key == "type") return read_int(kRecord, key, value, out.type);
    if (key == "position") return read_int(kRecord, key, value, out.position);
    return {};
  });
}

base::Result<> decode(const boost::json::value& json, Guild& out) {
  constexpr std::string_view kRecord = "Guild";
  auto decoded = walk(kRecord, json, [&](std::string_view key, const json::value& value) -> base::Result<> {
    if (key == "id") return read_id(kRecord, key, value, out.id);
    if (key == "name") return read_string(kRecord, key, value, out.name);
    if (key == "unavailable") return read_bool(kRecord, key, value, out.unavailable);
    if (key == "channels") return read_list(kRecord, key, value, out.channels);
    return {};
  });
  fill_channel_guild_ids(out);
  return decoded;
}

base::Result<> decode(const boost::json::value& json, Message& out) {
  constexpr std::string_view kRecord = "Message";
  return walk(kRecord, json, [&](std::string_view key, const json::value& value) -> base::Result<> {
    if (key == "id") return read_id(kRecord, key, value, out.id);
    if (key == "channel_id") return read_id(kRecord, key, value, out.channel_id);
    if (key == "guild_id") return read_id(kRecord, key, value, out.guild_id);
    if (key == "content") return read_string(kRecord, key, value, out.content);
    if (key == "author") return decode(value, out.author);
    if (key == "mentions") return read_list(kRecord, key, value, out.mentions);
    return {};
  });
}

base::Result<> decode(const boost::json::value& json, Ready& out) {
  constexpr std::string_view kRecord = "Ready";
  return walk(kRecord, json, [&](std::string_view key, const json::value& value) -> base::Result<> {
    if (key == "v") return read_int(kRecord, key, value, out.version);
    if (key == "session_id") return read_string(kRecord, key, value, out.session_id);
    if (key == "resume_gateway_url") return read_string(kRecord, key, value, out.resume_gateway_url);
    if (key == "user") return decode(value, out.user);
    if (key == "guilds") return read_list(kRecord, key, value, out.guilds);
    if (key == "private_channels") return read_list(kRecord, key, value, out.private_channels);
    if (key == "application") return decode(value, out.application);
    return {};
  });
}

base::Result<> decode(const boost::json::value& json, SessionStartLimit& out) {
  constexpr std::string_view kRecord = "SessionStartLimit";
  return walk(kRecord, json, [&](std::string_view key, const json::value& value) -> base::Result<> {
    if (key == "total") return read_int(kRecord, key, value, out.total);
    if (key == "remaining") return read_int(kRecord, key, value, out.remaining);
    if (key == "reset_after") return read_int64(kRecord, key, value, out.reset_after);
    if (key == "max_concurrency") return read_int(kRecord, key, value, out.max_concurrency);
    return {};
  });
}

base::Result<> decode(const boost::json::value& json, GatewayBot& out) {
  constexpr std::string_view kRecord = "GatewayBot";
  return walk(kRecord, json, [&](std::string_view key, const json::value& value) -> base::Result<> {
    if (key == "url") return read_string(kRecord, key, value, out.url);
    if (key == "shards") return read_int(kRecord, key, value, out.shards);
    if (key == "session_start_limit") return decode(value, out.session_start_limit);
    return {};
  });
}

base::Result<> decode(const boost::json::value& json, Application& out) {
  constexpr std::string_view kRecord = "Application";
  return walk(kRecord, json, [&](std::string_view key, const json::value& value) -> base::Result<> {
    if (key == "id") return read_id(kRecord, key, value, out.id);
    if (key == "flags") return read_int64(kRecord, key, value, out.flags);
    return {};
  });
}

// Only string options are taken as their text; a number or a flag is kept in its JSON form.
base::Result<> decode(const boost::json::value& json, InteractionOption& out) {
  constexpr std::string_view kRecord = "InteractionOption";
  return walk(kRecord, json, [&](std::string_view key, const json::value& value) -> base::Result<> {
    if (key == "name") return read_string(kRecord, key, value, out.name);
    if (key == "value") {
      if (value.is_string()) return read_string(kRecord, key, value, out.value);
      out.value = json::serialize(value);
    }
    return {};
  });
}

namespace {

// An interaction's "data": the command's name and its options.
base::Result<> decode_interaction_data(const json::value& json, Interaction& out) {
  constexpr std::string_view kRecord = "InteractionData";
  return walk(kRecord, json, [&](std::string_view key, const json::value& value) -> base::Result<> {
    if (key == "name") return read_string(kRecord, key, value, out.name);
    if (key == "options") return read_list(kRecord, key, value, out.options);
    return {};
  });
}

// A guild member's "user"; the rest of the member is not needed.
base::Result<> decode_member_user(const json::value& json, User& out) {
  constexpr std::string_view kRecord = "Member";
  return walk(kRecord, json, [&](std::string_view key, const json::value& value) -> base::Result<> {
    if (key == "user") return decode(value, out);
    return {};
  });
}

}  // namespace

base::Result<> decode(const boost::json::value& json, Interaction& out) {
  constexpr std::string_view kRecord = "Interaction";
  return walk(kRecord, json, [&](std::string_view key, const json::value& value) -> base::Result<> {
    if (key == "id") return read_id(kRecord, key, value, out.id);
    if (key == "application_id") return read_id(kRecord, key, value, out.application_id);
    if (key == "token") return read_string(kRecord, key, value, out.token);
    if (key == "type") return read_int(kRecord, key, value, out.type);
    if (key == "guild_id") return read_id(kRecord, key, value, out.guild_id);
    if (key == "channel_id") return read_id(kRecord, key, value, out.channel_id);
    if (key == "member") return decode_member_user(value, out.user);
    // A guild's interaction names its user in "member"; "user" comes only in a direct message.
    if (key == "user") return decode(value, out.user);
    if (key == "data") return decode_interaction_data(value, out);
    return {};
  });
}

}  // namespace discord
