#pragma once
// How the client names itself to Discord: in the gateway's identify and its WebSocket handshake,
// and in every REST request's User-Agent, which Discord wants as "DiscordBot (URL, version)".
// The version and the URL come from the build (tovrin/version.hpp).
//
// Executor: none; constants.

#include <string_view>

#include "tovrin/version.hpp"

namespace discord {

// The identify's browser and device, and the gateway handshake's User-Agent.
inline constexpr std::string_view kClientBrowser = "tovrin (discord client) v" TOVRIN_VERSION;

// The REST requests' User-Agent.
inline constexpr std::string_view kUserAgent = "DiscordBot (" TOVRIN_URL ", " TOVRIN_VERSION ")";

}  // namespace discord
