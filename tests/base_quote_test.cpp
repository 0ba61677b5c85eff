#include <gtest/gtest.h>

#include "base/quote.hpp"

namespace {

struct QuoteCase {
  std::string_view raw;
  std::string_view quoted;
};

class Quote : public testing::TestWithParam<QuoteCase> {};

TEST_P(Quote, WritesTheBytesAsAQuotedString) { EXPECT_EQ(base::quote(GetParam().raw), GetParam().quoted); }

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, Quote,
    testing::Values(QuoteCase{""sv, R"("")"sv},
                    QuoteCase{"<rss version=\"2.0\"></rss>"sv, R"("<rss version=\"2.0\"></rss>")"sv},
                    QuoteCase{"a\\b"sv, R"("a\\b")"sv}, QuoteCase{"\a\b\f\n\r\t\v"sv, R"("\a\b\f\n\r\t\v")"sv},
                    QuoteCase{"\x00\x01\x1f\x7f"sv, R"("\x00\x01\x1f\x7f")"sv},
                    QuoteCase{"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"sv,
                              "\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\""sv},
                    // Invalid UTF-8: a stray byte, a cut-off sequence, an overlong form, a surrogate,
                    // a value beyond U+10FFFF.
                    QuoteCase{"caf\xe9"sv, R"("caf\xe9")"sv}, QuoteCase{"\xc3"sv, R"("\xc3")"sv},
                    QuoteCase{"\xc0\xaf"sv, R"("\xc0\xaf")"sv}, QuoteCase{"\xed\xa0\x80"sv, R"("\xed\xa0\x80")"sv},
                    QuoteCase{"\xf4\x90\x80\x80"sv, R"("\xf4\x90\x80\x80")"sv},
                    QuoteCase{"\xe6\x97"sv, R"("\xe6\x97")"sv},
                    // Valid but not printable: C1 control, no-break space, soft hyphen, line separator,
                    // byte order mark, private use, a noncharacter, a private-use plane.
                    QuoteCase{"\xc2\x85"sv, R"("\u0085")"sv}, QuoteCase{"\xc2\xa0"sv, R"("\u00a0")"sv},
                    QuoteCase{"\xc2\xad"sv, R"("\u00ad")"sv}, QuoteCase{"\xe2\x80\xa8"sv, R"("\u2028")"sv},
                    QuoteCase{"\xef\xbb\xbf"sv, R"("\ufeff")"sv}, QuoteCase{"\xee\x80\x80"sv, R"("\ue000")"sv},
                    QuoteCase{"\xef\xbf\xbe"sv, R"("\ufffe")"sv}, QuoteCase{"\xf3\xb0\x80\x80"sv, R"("\U000f0000")"sv},
                    // The replacement character itself is printable.
                    QuoteCase{"\xef\xbf\xbd"sv, "\"\xef\xbf\xbd\""sv}));

TEST(Printable, TellsCharactersShownFromEscaped) {
  for (char32_t c : {U' ', U'~', U'\u00e9', U'\u0416', U'\u4e2d', U'\u20ac', U'\U0001F600'})
    EXPECT_TRUE(base::printable(c)) << static_cast<unsigned>(c);
  for (char32_t c : {U'\0', U'\x7f', U'\x9f', U'\u3000', U'\u200b', U'\U0010FFFF'})
    EXPECT_FALSE(base::printable(c)) << static_cast<unsigned>(c);
}

}  // namespace
