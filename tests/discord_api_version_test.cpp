// The API version setting: which texts choose which version, and what each version's default
// API base is.

#include "discord/api_version.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace discord {
namespace {

TEST(ParseApiVersion, ChoosesSixByDefaultTenOnlyWhenAskedAndRefusesTheRest) {
  struct Case {
    const char* text;  // null: the variable is unset
    std::optional<ApiVersion> version;
    std::string error;
  };
  const std::vector<Case> cases = {
      {nullptr, ApiVersion::k6, ""},
      {"", ApiVersion::k6, ""},
      {"6", ApiVersion::k6, ""},
      {"10", ApiVersion::k10, ""},
      {"7", std::nullopt, "want 6 or 10, got \"7\""},
      {"8", std::nullopt, "want 6 or 10, got \"8\""},
      {"x", std::nullopt, "want 6 or 10, got \"x\""},
      {"10 ", std::nullopt, "want 6 or 10, got \"10 \""},
      {" 10", std::nullopt, "want 6 or 10, got \" 10\""},
      {"v10", std::nullopt, "want 6 or 10, got \"v10\""},
      {"06", std::nullopt, "want 6 or 10, got \"06\""},
      {"10\n", std::nullopt, "want 6 or 10, got \"10\\n\""},
  };
  for (const Case& c : cases) {
    const std::string label = c.text == nullptr ? "(unset)" : c.text;
    auto version = parse_api_version(c.text);
    if (c.version) {
      ASSERT_TRUE(version) << label << ": " << version.error().text;
      EXPECT_EQ(*version, *c.version) << label;
    } else {
      ASSERT_FALSE(version) << label;
      EXPECT_EQ(version.error().text, c.error) << label;
    }
  }
}

TEST(DefaultApiBase, NamesTheVersionInItsPath) {
  EXPECT_EQ(default_api_base(ApiVersion::k6), "https://discord.com/api/v6/");
  EXPECT_EQ(default_api_base(ApiVersion::k10), "https://discord.com/api/v10/");
}

}  // namespace
}  // namespace discord
