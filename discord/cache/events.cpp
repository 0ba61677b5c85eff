#include "discord/cache/events.hpp"

#include <array>
#include <utility>

#include <boost/json/value.hpp>

namespace discord {

namespace {

using Apply = void (*)(State&, const boost::json::value&, AppliedEvent&);

// Keeps the first decode error; the record keeps whatever decoded before it.
template <class Record>
void decode_into(const boost::json::value& json, Record& record, AppliedEvent& out) {
  if (auto decoded = decode(json, record); !decoded && out.decoded) out.decoded = std::move(decoded);
}

void ready(State& state, const boost::json::value& json, AppliedEvent& out) {
  Ready record;
  decode_into(json, record, out);
  state.apply_ready(record);
  out.session_id = std::move(record.session_id);
  out.resume_gateway_url = std::move(record.resume_gateway_url);
  out.application = std::move(record.application);
}

void guild_add(State& state, Guild record) {
  if (!record.id.empty()) state.guild_add(std::move(record));
}

void guild_add(State& state, const boost::json::value& json, AppliedEvent& out) {
  Guild record;
  decode_into(json, record, out);
  guild_add(state, std::move(record));
}

// An update that lists no channels leaves the cached ones in place.
void guild_update(State& state, const boost::json::value& json, AppliedEvent& out) {
  Guild record;
  decode_into(json, record, out);
  if (record.id.empty()) return;
  const boost::json::object* object = json.if_object();
  if (object != nullptr && !object->contains("channels")) {
    if (auto held = state.guild(record.id)) record.channels = std::move(held->channels);
  }
  state.guild_add(std::move(record));
}

void guild_delete(State& state, const boost::json::value& json, AppliedEvent& out) {
  Guild record;
  decode_into(json, record, out);
  if (!record.id.empty()) state.guild_remove(record.id);
}

void channel_add(State& state, const boost::json::value& json, AppliedEvent& out) {
  Channel record;
  decode_into(json, record, out);
  // A channel of a guild the cache does not hold has nowhere to go; that is no decode error.
  if (!record.id.empty()) (void)state.channel_add(std::move(record));
}

void channel_delete(State& state, const boost::json::value& json, AppliedEvent& out) {
  Channel record;
  decode_into(json, record, out);
  if (!record.id.empty()) state.channel_remove(record.id);
}

void message_create(State&, const boost::json::value& json, AppliedEvent& out) {
  MessageCreate record;
  decode_into(json, record.message, out);
  out.message = std::move(record);
}

// Touches no cache: the interaction goes to its handlers as it came.
void interaction_create(State&, const boost::json::value& json, AppliedEvent& out) {
  Interaction record;
  decode_into(json, record, out);
  out.interaction = std::move(record);
}

constexpr std::array<std::pair<std::string_view, Apply>, 9> kEvents{{
    {"READY", ready},
    {"GUILD_CREATE", guild_add},
    {"GUILD_UPDATE", guild_update},
    {"GUILD_DELETE", guild_delete},
    {"CHANNEL_CREATE", channel_add},
    {"CHANNEL_UPDATE", channel_add},
    {"CHANNEL_DELETE", channel_delete},
    {"MESSAGE_CREATE", message_create},
    {"INTERACTION_CREATE", interaction_create},
}};

}  // namespace

AppliedEvent apply_event(State& state, const Frame& frame) {
  if (frame.message != nullptr) {
    AppliedEvent out;
    out.message = MessageCreate{std::move(*frame.message)};
    return out;
  }
  if (frame.guild == nullptr) return apply_event(state, frame.t, frame.d);
  AppliedEvent out;
  out.decoded = frame.guild->decoded;
  guild_add(state, std::move(frame.guild->guild));
  return out;
}

base::Result<> read_message(const Frame& frame, Message& out) {
  if (frame.message != nullptr) {
    // The decoder's record is emptied before its next message, its memory kept: the two records
    // trade places, each keeping its memory.
    std::swap(out, *frame.message);
    return {};
  }
  clear_keeping_memory(out);
  if (frame.d == nullptr) return {};
  return decode(*frame.d, out);
}

AppliedEvent apply_event(State& state, std::string_view name, const boost::json::value* payload) {
  AppliedEvent out;
  for (const auto& [event, apply] : kEvents) {
    if (event != name) continue;
    static const boost::json::value kEmpty = boost::json::object();
    apply(state, payload != nullptr && !payload->is_null() ? *payload : kEmpty, out);
    break;
  }
  return out;
}

}  // namespace discord
