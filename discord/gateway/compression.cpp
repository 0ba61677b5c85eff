/*
 * Turns the operator's text into a compression mode that the API version allows, and that mode
 * into the query part of the gateway address.
 */
#include "discord/gateway/compression.hpp"

#include <string>

#include "base/quote.hpp"

namespace discord {

base::Result<GatewayCompression> parse_gateway_compression(const char* text, ApiVersion version) {
  // A string_view must not be built from a null pointer, so null becomes an empty view and counts
  // as payload below.
  const std::string_view value = text == nullptr ? std::string_view() : std::string_view(text);
  GatewayCompression compression;
  if (value.empty() || value == "payload") {
    compression = GatewayCompression::kPayload;
  } else if (value == "zlib-stream") {
    compression = GatewayCompression::kZlibStream;
  } else if (value == "zstd-stream") {
    compression = GatewayCompression::kZstdStream;
  } else {
    return base::fail("want payload, zlib-stream or zstd-stream, got " + base::quote(value));
  }
  // Checked after the spelling, so a misspelt value gets the "want ..." error under either
  // version.
  if (compression != GatewayCompression::kPayload && version == ApiVersion::k6)
    return base::fail(base::quote(value) + " needs DG_API_VERSION=10, version 6 knows payload only");
  return compression;
}

std::string_view compression_query(GatewayCompression compression) {
  switch (compression) {
    case GatewayCompression::kZlibStream: return "&compress=zlib-stream";
    case GatewayCompression::kZstdStream: return "&compress=zstd-stream";
    // Named rather than left to a default, so compilers can warn when a new mode is not handled.
    case GatewayCompression::kPayload: break;
  }
  return {};
}

}  // namespace discord
