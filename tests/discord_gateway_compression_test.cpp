// DG_GATEWAY_COMPRESSION: the setting's values in each API version, and the query it adds.

#include "discord/gateway/compression.hpp"

#include <gtest/gtest.h>

#include "discord/gateway/url.hpp"

namespace discord {
namespace {

// Each row is one call of parse_gateway_compression, and the whole error text is compared, so
// rewording a message there means changing it here too.
TEST(GatewayCompression, ReadsTheSettingInEachVersion) {
  using C = GatewayCompression;
  struct Case {
    const char* text;
    ApiVersion version;
    // Empty means the setting must be refused; only then is `error` compared, so accepted rows
    // leave it "".
    std::optional<C> want;
    const char* error;
  };
  // Unset and empty both give payload. The name is judged before the version: "x" in version 6
  // gets the list of values, while "zlib-stream" there gets the version error. Matching is exact,
  // so a trailing space is refused and shows inside the quotes.
  const Case cases[] = {
      {nullptr, ApiVersion::k6, C::kPayload, ""},
      {"", ApiVersion::k10, C::kPayload, ""},
      {"payload", ApiVersion::k6, C::kPayload, ""},
      {"payload", ApiVersion::k10, C::kPayload, ""},
      {"zlib-stream", ApiVersion::k10, C::kZlibStream, ""},
      {"zstd-stream", ApiVersion::k10, C::kZstdStream, ""},
      {"zstd", ApiVersion::k10, std::nullopt, R"(want payload, zlib-stream or zstd-stream, got "zstd")"},
      {"x", ApiVersion::k6, std::nullopt, R"(want payload, zlib-stream or zstd-stream, got "x")"},
      {"zlib-stream ", ApiVersion::k10, std::nullopt,
       R"(want payload, zlib-stream or zstd-stream, got "zlib-stream ")"},
      {"zlib-stream", ApiVersion::k6, std::nullopt,
       R"("zlib-stream" needs DG_API_VERSION=10, version 6 knows payload only)"},
      {"zstd-stream", ApiVersion::k6, std::nullopt,
       R"("zstd-stream" needs DG_API_VERSION=10, version 6 knows payload only)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(unset)" : c.text);
    auto got = parse_gateway_compression(c.text, c.version);
    if (c.want) {
      // ASSERT leaves the test on failure, so `*got` is never read from an error; the rows after
      // it then don't run.
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, c.error);
    }
  }
}

// Payload adds no `compress` parameter. An address without a path gains a "/" before the query,
// and one already ending in "/" gets no second.
TEST(GatewayCompression, AStreamIsAskedForInTheQuery) {
  EXPECT_EQ(gateway_url_with_query("wss://gateway.discord.gg", ApiVersion::k10, GatewayCompression::kPayload),
            "wss://gateway.discord.gg/?v=10&encoding=json");
  EXPECT_EQ(gateway_url_with_query("wss://gateway.discord.gg", ApiVersion::k10, GatewayCompression::kZlibStream),
            "wss://gateway.discord.gg/?v=10&encoding=json&compress=zlib-stream");
  EXPECT_EQ(gateway_url_with_query("ws://127.0.0.1:4000/gateway/", ApiVersion::k10, GatewayCompression::kZstdStream),
            "ws://127.0.0.1:4000/gateway/?v=10&encoding=json&compress=zstd-stream");
}

}  // namespace
}  // namespace discord
