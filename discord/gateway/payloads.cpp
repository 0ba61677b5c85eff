#include "discord/gateway/payloads.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "discord/gateway/opcodes.hpp"

namespace discord {

namespace {

// Members keep the order in which they are inserted, which is the order Discord is sent.
std::string frame_text(int op, boost::json::value d) {
  boost::json::object frame;
  frame["op"] = op;
  frame["d"] = std::move(d);
  return boost::json::serialize(frame);
}

}  // namespace

std::string identify_payload(std::string_view token, Shard shard, ApiVersion version, int intents, bool compress) {
  boost::json::object properties;
  if (version == ApiVersion::k6) {
    properties["$os"] = "linux";
    properties["$browser"] = kClientBrowser;
    properties["$device"] = "";
    properties["$referer"] = "";
    properties["$referring_domain"] = "";
  } else {
    properties["os"] = "linux";
    properties["browser"] = kClientBrowser;
    properties["device"] = kClientBrowser;
  }
  boost::json::object d;
  d["token"] = token;
  d["properties"] = std::move(properties);
  d["large_threshold"] = 250;
  if (compress) d["compress"] = true;
  if (shard.count > 1) d["shard"] = boost::json::array{shard.id, shard.count};
  if (version != ApiVersion::k6) d["intents"] = intents;
  return frame_text(opcode::kIdentify, std::move(d));
}

std::string resume_payload(std::string_view token, std::string_view session_id, std::int64_t seq) {
  boost::json::object d;
  d["token"] = token;
  d["session_id"] = session_id;
  d["seq"] = seq;
  return frame_text(opcode::kResume, std::move(d));
}

std::string heartbeat_payload(std::int64_t seq) { return frame_text(opcode::kHeartbeat, seq); }

std::string status_payload(std::int64_t idle_ms, std::string_view game, ApiVersion version) {
  boost::json::object d;
  d["since"] = idle_ms > 0 ? boost::json::value(idle_ms) : boost::json::value(nullptr);
  if (version != ApiVersion::k6) {
    // The form every version from 8 on takes, and the only one they accept.
    boost::json::object activity;
    activity["name"] = game;
    activity["type"] = 0;
    d["activities"] = boost::json::array{std::move(activity)};
    d["status"] = "online";
    d["afk"] = false;
    return frame_text(opcode::kStatusUpdate, std::move(d));
  }
  boost::json::object activity;
  activity["name"] = game;
  activity["type"] = 0;
  activity["timestamps"] = boost::json::object();
  activity["assets"] = boost::json::object();
  d["game"] = std::move(activity);
  d["afk"] = false;
  d["status"] = "online";
  return frame_text(opcode::kStatusUpdate, std::move(d));
}

}  // namespace discord
