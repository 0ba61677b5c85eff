// Strict UTF-8 decoding of one code point: the boundaries of each sequence length, and every
// kind of malformed input.

#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace std::string_view_literals;

struct ValidCase {
  std::string_view bytes;
  char32_t value;
};

void PrintTo(const ValidCase& c, std::ostream* os) { *os << testing::PrintToString(c.bytes); }

class DecodeValid : public testing::TestWithParam<ValidCase> {};

TEST_P(DecodeValid, GivesTheCodePointAndItsWidth) {
  const ValidCase& c = GetParam();
  const base::Utf8Rune rune = base::decode_utf8(c.bytes, 0);
  EXPECT_TRUE(rune.valid);
  EXPECT_EQ(rune.value, c.value);
  EXPECT_EQ(rune.width, c.bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeValid,
                         testing::Values(ValidCase{"\x00"sv, 0x00}, ValidCase{"a"sv, 0x61}, ValidCase{"\x7f"sv, 0x7F},
                                         ValidCase{"\xc2\x80"sv, 0x80}, ValidCase{"\xc3\xa9"sv, 0xE9},
                                         ValidCase{"\xdf\xbf"sv, 0x7FF}, ValidCase{"\xe0\xa0\x80"sv, 0x800},
                                         ValidCase{"\xe2\x82\xac"sv, 0x20AC}, ValidCase{"\xed\x9f\xbf"sv, 0xD7FF},
                                         ValidCase{"\xee\x80\x80"sv, 0xE000}, ValidCase{"\xef\xbf\xbd"sv, 0xFFFD},
                                         ValidCase{"\xef\xbf\xbf"sv, 0xFFFF}, ValidCase{"\xf0\x90\x80\x80"sv, 0x10000},
                                         ValidCase{"\xf0\x9f\x98\x80"sv, 0x1F600},
                                         ValidCase{"\xf4\x8f\xbf\xbf"sv, 0x10FFFF}));

struct InvalidCase {
  std::string_view what;
  std::string_view bytes;
};

void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.what; }

class DecodeInvalid : public testing::TestWithParam<InvalidCase> {};

TEST_P(DecodeInvalid, GivesOneReplacedByte) {
  const base::Utf8Rune rune = base::decode_utf8(GetParam().bytes, 0);
  EXPECT_FALSE(rune.valid);
  EXPECT_EQ(rune.value, U'\uFFFD');
  EXPECT_EQ(rune.width, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeInvalid,
    testing::Values(InvalidCase{"lone continuation", "\x80"sv}, InvalidCase{"last continuation", "\xbf"sv},
                    InvalidCase{"overlong two-byte lead C0", "\xc0\xaf"sv},
                    InvalidCase{"overlong two-byte lead C1", "\xc1\xbf"sv},
                    InvalidCase{"overlong three-byte", "\xe0\x9f\xbf"sv},
                    InvalidCase{"overlong four-byte", "\xf0\x8f\xbf\xbf"sv},
                    InvalidCase{"first surrogate", "\xed\xa0\x80"sv}, InvalidCase{"last surrogate", "\xed\xbf\xbf"sv},
                    InvalidCase{"above U+10FFFF", "\xf4\x90\x80\x80"sv}, InvalidCase{"lead F5", "\xf5\x80\x80\x80"sv},
                    InvalidCase{"byte FF", "\xff"sv}, InvalidCase{"two-byte cut off", "\xc3"sv},
                    InvalidCase{"three-byte cut off", "\xe2\x82"sv}, InvalidCase{"four-byte cut off", "\xf0\x9f\x98"sv},
                    InvalidCase{"second byte not a continuation", "\xc3\x41"sv},
                    InvalidCase{"third byte not a continuation", "\xe2\x82\x41"sv},
                    InvalidCase{"fourth byte not a continuation", "\xf0\x9f\x98\xc0"sv}));

TEST(DecodeUtf8, ReadsAtThePositionGivenAndNotBeyondTheText) {
  constexpr std::string_view text = "a\xc3\xa9\xe2\x82\xac";
  EXPECT_EQ(base::decode_utf8(text, 1).value, 0xE9u);
  EXPECT_EQ(base::decode_utf8(text, 3).value, 0x20ACu);
  EXPECT_EQ(base::decode_utf8(text, 3).width, 3u);
  // A lead byte whose continuation lies past the view's end is cut off, even when the byte
  // after the view would complete it.
  EXPECT_FALSE(base::decode_utf8(text.substr(0, 5), 3).valid);
  EXPECT_FALSE(base::decode_utf8(text.substr(0, 2), 1).valid);
}

}  // namespace
