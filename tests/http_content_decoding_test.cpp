// The content decoder fed the way a body arrives, in pieces of any size: a deflate body's two
// header bytes split apart, the bound met exactly or passed by one, and what is ignored.
#include "http/content_decoding.hpp"

#include <gtest/gtest.h>

#include <string>

#include "zlib_compress.hpp"

namespace http {
namespace {

// Feeds `body` in pieces of `piece` bytes; the first result other than kOk, else kOk.
ContentDecoder::Fed feed_in_pieces(ContentDecoder& decoder, std::string_view body, std::size_t piece, std::string& out,
                                   std::size_t max) {
  // `substr` cuts the last piece to what is left. An empty body is never fed and gives kOk, and
  // `piece` must not be zero or the loop would not advance.
  for (std::size_t at = 0; at < body.size(); at += piece) {
    auto fed = decoder.feed(body.substr(at, piece), out, max);
    if (fed != ContentDecoder::Fed::kOk) return fed;
  }
  return ContentDecoder::Fed::kOk;
}

TEST(ContentDecoder, PiecesOfEverySizeDecodeToTheSameText) {
  std::string text;
  // 7919 shares no factor with 1000, so the numbers run 0, 919, 838 and so on through 1000
  // different values before repeating, which keeps the text from being one short repeated run.
  for (int i = 0; i < 2000; ++i) text += "<item>" + std::to_string(i * 7919 % 1000) + "</item>";
  // In zlib's window bits, 31 means a gzip wrapper, 15 a zlib wrapper and -15 raw deflate, so
  // "deflate" is tried both with and without its header.
  const struct {
    const char* encoding;
    std::string body;
  } cases[] = {
      {"gzip", fixtures::deflated(text, 31)},
      {"deflate", fixtures::deflated(text, 15)},
      {"deflate", fixtures::deflated(text, -15)},
      {"identity", text},
      {nullptr, text},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}, c.body.size()}) {
      SCOPED_TRACE(std::string(c.encoding ? c.encoding : "(none)") + " in pieces of " + std::to_string(piece));
      auto decoder = ContentDecoder::for_encoding(c.encoding ? c.encoding : "");
      ASSERT_TRUE(decoder);
      std::string out;
      // The bound is exactly the text's length, so meeting it must still pass at every piece size.
      EXPECT_EQ(feed_in_pieces(*decoder, c.body, piece, out, text.size()), ContentDecoder::Fed::kOk);
      EXPECT_EQ(out, text);
    }
  }
}

TEST(ContentDecoder, TheBoundIsOnTheDecodedText) {
  const std::string text(100000, 'a');
  for (const char* encoding : {"gzip", "deflate", ""}) {
    SCOPED_TRACE(encoding);
    const std::string body = *encoding == '\0' ? text : fixtures::deflated(text, *encoding == 'g' ? 31 : 15);
    for (std::size_t max : {text.size(), text.size() - 1}) {
      auto decoder = ContentDecoder::for_encoding(encoding);
      ASSERT_TRUE(decoder);
      std::string out;
      // Plain text takes 196 pieces: 195 full ones make 99840 bytes, and the last 160 reach
      // 100000, so a bound of 99999 is passed only in the final piece.
      const auto fed = feed_in_pieces(*decoder, body, 512, out, max);
      EXPECT_EQ(fed, max == text.size() ? ContentDecoder::Fed::kOk : ContentDecoder::Fed::kTooLarge) << max;
      EXPECT_LE(out.size(), max + 1);
    }
  }
}

TEST(ContentDecoder, BytesPastTheStreamAreIgnoredAndBrokenOnesRefused) {
  const std::string text = "<rss>feed</rss>";
  auto decoder = ContentDecoder::for_encoding("gzip");
  ASSERT_TRUE(decoder);
  std::string out;
  EXPECT_EQ(decoder->feed(fixtures::deflated(text, 31) + "trailing bytes", out, 1000), ContentDecoder::Fed::kOk);
  EXPECT_EQ(out, text);

  std::string broken = fixtures::deflated(std::string(1000, 'x'), 15);
  // Offset 4 lies past the two header bytes, so the damage hits the compressed data; the bound of
  // 10000 is far above the 1000 bytes encoded.
  broken.replace(4, 4, "\xff\xff\xff\xff");
  decoder = ContentDecoder::for_encoding("deflate");
  ASSERT_TRUE(decoder);
  out.clear();
  EXPECT_EQ(decoder->feed(broken, out, 10000), ContentDecoder::Fed::kBroken);
}

TEST(ContentDecoder, OnlyOneCodingOfTheTwoIsTaken) {
  // Case and outer spaces don't matter, and "identity" in a list doesn't count as a coding.
  for (const char* taken : {"", "identity", "gzip", " GZIP ", "x-gzip", "deflate", "identity, gzip"}) {
    EXPECT_TRUE(ContentDecoder::for_encoding(taken)) << taken;
  }
  for (const char* refused : {"br", "zstd", "compress", "gzip, gzip", "deflate, gzip", "gzip;q=1"}) {
    auto decoder = ContentDecoder::for_encoding(refused);
    ASSERT_FALSE(decoder) << refused;
    EXPECT_EQ(decoder.error().text, kBadEncodingText);
  }
}

}  // namespace
}  // namespace http
