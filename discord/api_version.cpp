#include "discord/api_version.hpp"

#include "base/quote.hpp"

namespace discord {

base::Result<ApiVersion> parse_api_version(const char* text) {
  std::string_view value = text == nullptr ? std::string_view() : std::string_view(text);
  if (value.empty() || value == "6") return ApiVersion::k6;
  if (value == "10") return ApiVersion::k10;
  return base::fail("want 6 or 10, got " + base::quote(value));
}

std::string_view default_api_base(ApiVersion version) {
  return version == ApiVersion::k10 ? "https://discord.com/api/v10/" : "https://discord.com/api/v6/";
}

}  // namespace discord
