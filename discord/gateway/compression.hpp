#pragma once
// The gateway's compression as the operator chooses it (DG_GATEWAY_COMPRESSION): "payload"
// (unset or empty too) is what the bot always did, each binary frame a zlib stream of its own as
// the identify asks; "zlib-stream" and "zstd-stream" compress the whole connection as one stream,
// asked for in the gateway address's query, and the identify then asks for nothing. Version 10
// only: version 6 knows payload compression alone.
//
// Executor: plain values and pure functions, for any thread.

#include <string_view>

#include "base/error.hpp"
#include "discord/api_version.hpp"
#include "discord/frame/compression.hpp"

namespace discord {

// The setting's text, for the API version in force. Errors:
//   want payload, zlib-stream or zstd-stream, got "<text>"   (quoted as base::quote does)
//   "<text>" needs DG_API_VERSION=10, version 6 knows payload only
base::Result<GatewayCompression> parse_gateway_compression(const char* text, ApiVersion version);

// What the gateway address's query adds: "" for kPayload, else "&compress=zlib-stream" or
// "&compress=zstd-stream".
std::string_view compression_query(GatewayCompression compression);

}  // namespace discord
