#include <gtest/gtest.h>

#include "feed/charset.hpp"
#include "feed/feed.hpp"

namespace {

const feed::Time t0 = feed::Time{} + std::chrono::hours(24 * 1000);

// An RSS document declaring `encoding`, with `title` (bytes in that encoding) as the channel title.
std::string document(std::string_view encoding, std::string_view title) {
  return "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\"?>\n<rss version=\"2.0\"><channel><title>" +
         std::string(title) + "</title><item><guid>g</guid></item></channel></rss>";
}

std::string title_of(const std::string& body) {
  auto f = feed::parse(body, t0);
  EXPECT_TRUE(f) << f.error().text;
  return f ? f->title : std::string();
}

TEST(DeclaredEncoding, IsReadFromTheXmlDeclarationOnly) {
  struct Case {
    std::string_view body, encoding;
  } cases[] = {
      {R"(<?xml version="1.0" encoding="ISO-8859-1"?><rss/>)", "ISO-8859-1"},
      {"<?xml version='1.0' encoding='koi8-r' standalone='yes'?><rss/>", "koi8-r"},
      {"<?xml version=\"1.0\"\n  encoding = \"cp1252\" ?><rss/>", "cp1252"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss/>", "UTF-8"},
      {R"(<?xml version="1.0"?><rss/>)", ""},
      {"<rss/>", ""},
      {R"(<?xml-stylesheet encoding="latin1"?><rss/>)", ""},
      {R"(<?xml version="1.0"?><rss encoding="latin1"/>)", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(feed::declared_encoding(c.body), c.encoding) << c.body;
}

TEST(Latin1, EveryRegisteredNameReadsBytesAsCharacters) {
  for (std::string_view name : {"ISO_8859-1:1987", "iso-ir-100", "ISO_8859-1", "ISO-8859-1", "iso-8859-1", "latin1",
                                "LATIN1", "l1", "L1", "IBM819", "cp819", "csISOLatin1", "CSISOLATIN1"})
    EXPECT_EQ(title_of(document(name, "caf\xe9 \xa0\xff")), "caf\xc3\xa9 \xc2\xa0\xc3\xbf") << name;
}

TEST(Latin1, AUtf8ByteOrderMarkBeforeTheDeclarationIsPassedOver) {
  EXPECT_EQ(title_of("\xEF\xBB\xBF" + document("ISO-8859-1", "caf\xe9")), "caf\xc3\xa9");
  EXPECT_EQ(title_of("\xEF\xBB\xBF" + document("windows-1252", "\x80")), "\xe2\x82\xac");
}

TEST(Iconv, ConvertsDeclaredEncodingsToUtf8) {
  struct Case {
    std::string_view encoding, title, utf8;
  } cases[] = {
      {"windows-1252", "\x93quoted\x94 \x80", "\xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x82\xac"},
      {"Windows_1252", "\x80", "\xe2\x82\xac"},
      {"CP1252", "\x80", "\xe2\x82\xac"},
      {"KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
      {"koi8r", "\xf0\xd2\xc9\xd7\xc5\xd4", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
      {"Shift_JIS", "\x93\xfa\x96\x7b", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"EUC-JP", "\xc6\xfc\xcb\xdc", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"ISO-8859-2", "\xb1", "\xc4\x85"},
      {"latin2", "\xb1", "\xc4\x85"},
      {"utf8", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"us-ascii", "plain", "plain"},
      // A byte that Windows-1252 leaves undefined becomes U+FFFD rather than failing the feed.
      {"windows-1252", "a\x81z", "a\xef\xbf\xbdz"},
  };
  for (const auto& c : cases) EXPECT_EQ(title_of(document(c.encoding, c.title)), c.utf8) << c.encoding;
}

TEST(Iconv, AnUnknownCharsetFailsNamingIt) {
  for (std::string_view name : {"x-unknown-42", "klingon", "../../etc/passwd"}) {
    auto f = feed::parse(document(name, "t"), t0);
    ASSERT_FALSE(f) << name;
    EXPECT_NE(f.error().text.find("CharsetReader: unexpected charset: " + std::string(name)), std::string::npos)
        << f.error().text;
  }
}

TEST(Utf16, AByteOrderMarkIsEnough) {
  std::string ascii = document("UTF-16", "wide");
  std::string body = "\xFF\xFE";
  for (char c : ascii) {
    body += c;
    body += '\0';
  }
  auto utf8 = feed::to_utf8(body);
  ASSERT_TRUE(utf8);
  EXPECT_EQ(*utf8, document("UTF-8", "wide"));
  auto f = feed::parse(body, t0);
  ASSERT_TRUE(f) << f.error().text;
  EXPECT_EQ(f->format, feed::Format::rss2);
  EXPECT_EQ(f->title, "wide");
}

}  // namespace
