#include "base/on_off.hpp"

#include <gtest/gtest.h>

#include "base/quote.hpp"

namespace base {
namespace {

TEST(OnOff, OnlyTheTwoWordsAndNothing) {
  EXPECT_EQ(parse_on_off(nullptr), true);
  EXPECT_EQ(parse_on_off(""), true);
  EXPECT_EQ(parse_on_off("on"), true);
  EXPECT_EQ(parse_on_off("off"), false);
  for (const char* bad : {"ON", "Off", "off ", " on", "0", "1", "no", "yes", "of\n"}) {
    base::Result<bool> parsed = parse_on_off(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().text, "want on or off, got " + quote(bad)) << bad;
  }
  EXPECT_EQ(parse_on_off("x").error().text, R"(want on or off, got "x")");
}

}  // namespace
}  // namespace base
