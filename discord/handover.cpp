#include "discord/handover.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "http/request_target.hpp"

namespace discord {

namespace json = boost::json;

namespace {

constexpr std::int64_t kFormat = 1;
// Discord's session IDs are 32 hexadecimal digits; anything far longer is no session ID.
constexpr std::size_t kMaxSessionId = 256;

json::object user_json(const User& user) {
  return json::object{
      {"id", user.id}, {"username", user.username}, {"discriminator", user.discriminator}, {"bot", user.bot}};
}

json::object message_json(const Message& message) {
  json::array mentions;
  mentions.reserve(message.mentions.size());
  for (const User& user : message.mentions) mentions.emplace_back(user_json(user));
  return json::object{
      {"id", message.id},           {"channel_id", message.channel_id},    {"guild_id", message.guild_id},
      {"content", message.content}, {"author", user_json(message.author)}, {"mentions", std::move(mentions)}};
}

json::object guild_json(const Guild& guild) {
  json::array channels;
  channels.reserve(guild.channels.size());
  for (const Channel& channel : guild.channels) {
    channels.emplace_back(json::object{{"id", channel.id},
                                       {"guild_id", channel.guild_id},
                                       {"name", channel.name},
                                       {"type", channel.type},
                                       {"position", channel.position}});
  }
  return json::object{
      {"id", guild.id}, {"name", guild.name}, {"unavailable", guild.unavailable}, {"channels", std::move(channels)}};
}

bool printable_ascii(std::string_view text) {
  for (char c : text) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

base::Result<const json::value*> member(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  if (value == nullptr) return base::fail("hand-over without \"" + std::string(name) + "\"");
  return value;
}

base::Error wrong(std::string_view name) { return base::Error{"hand-over with a bad \"" + std::string(name) + "\""}; }

}  // namespace

std::string encode_handover(const Handover& handover) {
  json::array unanswered;
  unanswered.reserve(handover.unanswered.size());
  for (const Message& message : handover.unanswered) unanswered.emplace_back(message_json(message));
  json::array guilds;
  guilds.reserve(handover.guilds.size());
  for (const Guild& guild : handover.guilds) guilds.emplace_back(guild_json(guild));
  json::object out{{"handover", kFormat},
                   {"session_id", handover.session_id},
                   {"seq", handover.seq},
                   {"gateway_url", handover.gateway_url},
                   {"resume_url", handover.resume_url},
                   {"shard", json::array{handover.shard.id, handover.shard.count}},
                   {"unanswered", std::move(unanswered)},
                   {"guilds", std::move(guilds)}};
  return json::serialize(out);
}

base::Result<Handover> decode_handover(std::string_view text, const Shard& expected_shard) {
  if (text.size() > kMaxHandoverBytes) return base::fail("hand-over too large");
  boost::system::error_code error;
  json::value parsed = json::parse(text, error);
  if (error) return base::fail("hand-over is no JSON: " + error.message());
  const json::object* object = parsed.if_object();
  if (object == nullptr) return base::fail("hand-over is no JSON object");

  Handover out;
  auto format = member(*object, "handover");
  if (!format) return std::unexpected(format.error());
  if (!(*format)->is_int64() || (*format)->get_int64() != kFormat) return base::fail("hand-over of another format");

  auto session_id = member(*object, "session_id");
  if (!session_id) return std::unexpected(session_id.error());
  const json::string* id_text = (*session_id)->if_string();
  if (id_text == nullptr || id_text->size() > kMaxSessionId || !printable_ascii(*id_text))
    return std::unexpected(wrong("session_id"));
  out.session_id.assign(id_text->data(), id_text->size());

  auto seq = member(*object, "seq");
  if (!seq) return std::unexpected(seq.error());
  if (!(*seq)->is_int64() || (*seq)->get_int64() < 0) return std::unexpected(wrong("seq"));
  out.seq = (*seq)->get_int64();

  auto url = member(*object, "gateway_url");
  if (!url) return std::unexpected(url.error());
  const json::string* url_text = (*url)->if_string();
  if (url_text == nullptr) return std::unexpected(wrong("gateway_url"));
  out.gateway_url.assign(url_text->data(), url_text->size());
  if (!out.gateway_url.empty() && !http::parse_request_target(out.gateway_url, http::Schemes::kWebSocket))
    return std::unexpected(wrong("gateway_url"));

  if (const json::value* resume = object->if_contains("resume_url")) {
    const json::string* resume_text = resume->if_string();
    if (resume_text == nullptr) return std::unexpected(wrong("resume_url"));
    out.resume_url.assign(resume_text->data(), resume_text->size());
    if (!out.resume_url.empty() && !http::parse_request_target(out.resume_url, http::Schemes::kWebSocket))
      return std::unexpected(wrong("resume_url"));
  }

  auto shard = member(*object, "shard");
  if (!shard) return std::unexpected(shard.error());
  const json::array* pair = (*shard)->if_array();
  if (pair == nullptr || pair->size() != 2 || !(*pair)[0].is_int64() || !(*pair)[1].is_int64())
    return std::unexpected(wrong("shard"));
  if ((*pair)[0].get_int64() != expected_shard.id || (*pair)[1].get_int64() != expected_shard.count)
    return base::fail("hand-over of another shard");
  out.shard = expected_shard;

  auto unanswered = member(*object, "unanswered");
  if (!unanswered) return std::unexpected(unanswered.error());
  const json::array* list = (*unanswered)->if_array();
  if (list == nullptr || list->size() > kMaxHandoverCommands) return std::unexpected(wrong("unanswered"));
  out.unanswered.reserve(list->size());
  for (const json::value& item : *list) {
    Message message;
    if (!item.is_object() || !decode(item, message) || message.id.empty() || message.channel_id.empty())
      return std::unexpected(wrong("unanswered"));
    out.unanswered.push_back(std::move(message));
  }

  auto guilds = member(*object, "guilds");
  if (!guilds) return std::unexpected(guilds.error());
  const json::array* guild_list = (*guilds)->if_array();
  if (guild_list == nullptr) return std::unexpected(wrong("guilds"));
  out.guilds.reserve(guild_list->size());
  for (const json::value& item : *guild_list) {
    Guild guild;
    if (!item.is_object() || !decode(item, guild) || guild.id.empty()) return std::unexpected(wrong("guilds"));
    out.guilds.push_back(std::move(guild));
  }
  return out;
}

}  // namespace discord
