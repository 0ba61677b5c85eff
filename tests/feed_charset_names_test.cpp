#include "feed/charset_names.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(Iconv, NamesCompareByLettersAndDigits) {
  struct Case {
    std::string_view declared, iconv;
  } cases[] = {
      {"Shift_JIS", "SHIFT_JIS"},
      {"shift-jis", "SHIFT_JIS"},
      {"koi8-r", "KOI8-R"},
      {"KOI8_R", "KOI8-R"},
      {"windows-1251", "WINDOWS-1251"},
      {"ISO 8859 15", "ISO-8859-15"},
      {"UTF-16LE", "UTF-16LE"},
      {"Big5", "BIG5"},
      {"x-unknown-42", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(feed::iconv_name(c.declared), c.iconv) << c.declared;
}

}  // namespace
