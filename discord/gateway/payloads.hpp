#pragma once
// The frames the client sends on the gateway, as the exact JSON texts that go on the wire, in the
// form of the API version the client speaks.

#include <cstdint>
#include <string>
#include <string_view>

#include "discord/api_version.hpp"
#include "discord/identity.hpp"
#include "discord/shard.hpp"

namespace discord {

// What a version 10 identify asks for: guilds, guild messages, direct messages and message
// content (the one privileged intent, which the bot's page in Discord's portal must allow).
inline constexpr int kIntents = (1 << 0) | (1 << 9) | (1 << 12) | (1 << 15);
// The same without message content, for a bot that Discord does not grant it: guild messages
// then come with an empty text, except those that mention the bot (and direct messages).
inline constexpr int kIntentsWithoutMessageContent = kIntents & ~(1 << 15);

// "shard" is sent, as [id, count], only when the count is above 1. Version 10 names the
// properties without their "$" and asks for `intents`; version 6 asks for none. "compress" true
// asks for each binary frame compressed on its own; without `compress` (a connection compressed
// as one stream) the member is left out.
std::string identify_payload(std::string_view token, Shard shard = {}, ApiVersion version = ApiVersion::k6,
                             int intents = kIntents, bool compress = true);
std::string resume_payload(std::string_view token, std::string_view session_id, std::int64_t seq);
std::string heartbeat_payload(std::int64_t seq);
// `idle_ms` > 0 is sent as "since"; otherwise "since" is null. Version 6 names the game as
// "game", version 10 as the one member of "activities".
std::string status_payload(std::int64_t idle_ms, std::string_view game, ApiVersion version = ApiVersion::k6);

}  // namespace discord
