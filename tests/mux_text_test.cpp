// White space trimming and word splitting over UTF-8, and rune counting.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x/mux/text.hpp"

namespace {

TEST(RouterText, EveryWhiteSpaceCharacterIsTrimmed) {
  const std::vector<std::string> spaces = {"\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085",
                                           "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                           "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028",
                                           "\u2029", "\u202f", "\u205f", "\u3000"};
  ASSERT_EQ(spaces.size(), 25u);
  for (const std::string& s : spaces) {
    SCOPED_TRACE(testing::PrintToString(s));
    EXPECT_EQ(mux::trim_space(s + "a" + s + "b" + s), "a" + s + "b");
    EXPECT_EQ(mux::fields("a" + s + s + "b"), (std::vector<std::string>{"a", "b"}));
  }
}

TEST(RouterText, OtherCharactersAreKept) {
  const std::vector<std::string> kept = {
      "\u200b",        // zero-width space: not White_Space
      "\u180e",        // Mongolian vowel separator: no longer White_Space
      "\ufeff",        // byte order mark
      "\x1c",          // file separator
      "\xa0",          // a lone continuation byte
      "\xc2",          // a lead byte without its continuation
      "\xe2\x80",      // a cut-off U+2000
      "\xc0\xa0",      // an overlong blank
      "\xe0\x80\xa0",  // an overlong blank
  };
  for (const std::string& s : kept) {
    SCOPED_TRACE(testing::PrintToString(s));
    EXPECT_EQ(mux::trim_space(s + " a " + s), s + " a " + s);
    EXPECT_EQ(mux::fields("a" + s + "b"), (std::vector<std::string>{"a" + s + "b"}));
  }
  // The bytes of a cut-off character before real white space stay in the word.
  EXPECT_EQ(mux::trim_space("a\xe2\x80\xe2\x80\x80"), "a\xe2\x80");
  EXPECT_EQ(mux::trim_space("\xe2\xe2\x80\x80"
                            "a"),
            "\xe2\xe2\x80\x80"
            "a");
}

TEST(RouterText, FieldsOfEmptyAndBlankTexts) {
  EXPECT_TRUE(mux::fields("").empty());
  EXPECT_TRUE(mux::fields(" \u3000\t").empty());
  EXPECT_EQ(mux::trim_space(" \u3000\t"), "");
}

TEST(RouterText, RuneCount) {
  EXPECT_EQ(mux::rune_count(""), 0u);
  EXPECT_EQ(mux::rune_count("abc"), 3u);
  EXPECT_EQ(mux::rune_count("h\xc3\xa9\xe2\x82\xac\xf0\x9f\x90\x87"), 4u);
  EXPECT_EQ(mux::rune_count("\xa0\xa0"), 2u);      // each invalid byte counts
  EXPECT_EQ(mux::rune_count("\xf0\x9f\x90"), 3u);  // a cut-off sequence: three invalid bytes
  EXPECT_EQ(mux::rune_count("\xed\xa0\x80"), 3u);  // a surrogate is invalid
}

}  // namespace
