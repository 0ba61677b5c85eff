#pragma once
// The frames the client sends on the gateway, as the exact JSON texts that go on the wire.

#include <cstdint>
#include <string>
#include <string_view>

#include "discord/shard.hpp"
#include "tovrin/version.hpp"

namespace discord {

// The client's name and version as Discord sees it in the identify.
inline constexpr std::string_view kClientBrowser = "tovrin (discord client) v" TOVRIN_VERSION;

// "shard" is sent, as [id, count], only when the count is above 1.
std::string identify_payload(std::string_view token, Shard shard = {});
std::string resume_payload(std::string_view token, std::string_view session_id, std::int64_t seq);
std::string heartbeat_payload(std::int64_t seq);
// `idle_ms` > 0 is sent as "since"; otherwise "since" is null.
std::string status_payload(std::int64_t idle_ms, std::string_view game);

}  // namespace discord
