#include "base/ascii.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace std::string_view_literals;

TEST(EqualIgnoringCase, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(base::equal_ignoring_case("", ""));
  EXPECT_TRUE(base::equal_ignoring_case("Content-Type", "content-type"));
  EXPECT_TRUE(base::equal_ignoring_case("utf-8", "UTF-8"));
  EXPECT_TRUE(base::equal_ignoring_case("TrUe", "tRuE"));
  EXPECT_FALSE(base::equal_ignoring_case("true", "true "));
  EXPECT_FALSE(base::equal_ignoring_case("utf-8", "utf_8"));
  // '@' and '`' sit just beside the letters; Latin-1 and UTF-8 letters are not folded.
  EXPECT_FALSE(base::equal_ignoring_case("@", "`"));
  EXPECT_FALSE(base::equal_ignoring_case("[", "{"));
  EXPECT_FALSE(base::equal_ignoring_case("\xc9", "\xe9"));
  EXPECT_FALSE(base::equal_ignoring_case("\xc3\x89", "\xc3\xa9"));
  EXPECT_TRUE(base::equal_ignoring_case("a\0b"sv, "A\0B"sv));
}

}  // namespace
