// JSON strings as the program writes them: escapes, and invalid UTF-8 made valid.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/json_quote.hpp"

namespace {

TEST(JsonQuote, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"\"\\/", R"("\"\\/")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\0\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"\x7f ~", "\"\x7f ~\""},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x87 \xef\xbf\xbd",
       "\"h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x87 \xef\xbf\xbd\""},
      {"a\xffz", R"("a\ufffdz")"},
      {"\xc3", R"("\ufffd")"},
      {"\xe2\x82z", R"("\ufffd\ufffdz")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
  };
  for (const auto& [text, json] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(base::json_quote(text), json);
  }
}

}  // namespace
