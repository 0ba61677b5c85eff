#pragma once
// ApiVersion: which version of Discord's HTTP API and gateway the client speaks, chosen by the
// operator (DG_API_VERSION). Version 6 is what the bot has always sent; version 10 is what Discord
// still serves once 6 is gone. The version shows in the API base, the gateway's query, the
// identify, the status update and the unit of a 429's "retry_after".
//
// Executor: plain values and pure functions, for any thread.

#include <string_view>

#include "base/error.hpp"

namespace discord {

enum class ApiVersion { k6 = 6, k10 = 10 };

// The setting's text: null (unset), empty or "6" is version 6, "10" is version 10, nothing else
// (no blanks either). The error's text: want 6 or 10, got "<text>" (quoted as base::quote does).
base::Result<ApiVersion> parse_api_version(const char* text);

// "https://discord.com/api/v6/" or "https://discord.com/api/v10/".
std::string_view default_api_base(ApiVersion version);

}  // namespace discord
