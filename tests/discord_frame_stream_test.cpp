// Decoding the frames of a connection compressed as one stream: zlib-stream and zstd-stream.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "discord/frame/decoder.hpp"
#include "stream_compress.hpp"

namespace discord {
namespace {

std::string message(int s, std::string_view content) {
  return R"({"op":0,"s":)" + std::to_string(s) + R"(,"t":"MESSAGE_CREATE","d":{"content":")" + std::string(content) +
         "\"}}";
}

// The compressed messages of one stream, in order.
std::vector<std::string> stream_of(GatewayCompression compression, const std::vector<std::string>& texts) {
  fixtures::ZlibStream zlib;
  fixtures::ZstdStream zstd;
  std::vector<std::string> out;
  for (const std::string& text : texts)
    out.push_back(compression == GatewayCompression::kZlibStream ? zlib.message(text) : zstd.message(text));
  return out;
}

class Streams : public testing::TestWithParam<GatewayCompression> {};

INSTANTIATE_TEST_SUITE_P(FrameDecoder, Streams,
                         testing::Values(GatewayCompression::kZlibStream, GatewayCompression::kZstdStream),
                         [](const auto& info) {
                           return info.param == GatewayCompression::kZlibStream ? "zlib" : "zstd";
                         });

TEST_P(Streams, EachMessageDecodesWithWhatCameBeforeIt) {
  // Alike messages: the later ones compress against the earlier, so they decode only in order
  // and through the one context.
  std::vector<std::string> texts;
  for (int s = 1; s <= 50; ++s) texts.push_back(message(s, std::string(300, 'a' + s % 3)));
  texts.push_back(message(51, std::string(200000, 'q')));  // many pieces of output
  const auto wire = stream_of(GetParam(), texts);
  for (std::size_t piece : {std::size_t{7}, Inflater::kDefaultPieceSize}) {
    SCOPED_TRACE(piece);
    FrameDecoder decoder(piece, {}, GetParam());
    for (std::size_t i = 0; i < wire.size(); ++i) {
      auto frame = decoder.decode(true, wire[i]);
      ASSERT_TRUE(frame) << i << ": " << frame.error().text;
      EXPECT_EQ(frame->s, static_cast<std::int64_t>(i + 1));
      EXPECT_EQ(frame->d->at("content").as_string(), boost::json::parse(texts[i]).at("d").at("content").as_string());
    }
    // Text frames stand apart from the stream.
    auto text = decoder.decode(false, R"({"op":11})");
    ASSERT_TRUE(text) << text.error().text;
    EXPECT_EQ(text->op, 11);
  }
}

TEST_P(Streams, AFreshDecoderCannotReadTheMiddleOfAStream) {
  const auto wire = stream_of(GetParam(), {message(1, std::string(500, 'x')), message(2, std::string(500, 'x'))});
  FrameDecoder decoder({}, {}, GetParam());
  auto frame = decoder.decode(true, wire[1]);
  ASSERT_FALSE(frame);
  EXPECT_TRUE(decoder.broken());
  // Whatever comes after a broken stream is refused, so the connection must be given up.
  EXPECT_FALSE(decoder.decode(true, wire[0]));
}

TEST_P(Streams, AMessagePastTheTextLimitIsRefusedAndTheStreamGoesOn) {
  const auto wire = stream_of(GetParam(), {message(1, std::string(5000, 'x')), message(2, "after")});
  FrameDecoder decoder(64, FrameLimits{1000, 1 << 20}, GetParam());
  auto refused = decoder.decode(true, wire[0]);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().failure, FrameFailure::kDecode);
  EXPECT_EQ(refused.error().text, "frame text too large (over 1000 bytes)");
  EXPECT_FALSE(decoder.broken());
  auto next = decoder.decode(true, wire[1]);
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_EQ(next->d->at("content").as_string(), "after");
}

TEST(FrameDecoder, AZlibStreamMessageMaySpanFrames) {
  // Cut anywhere, the parts before the last (which ends in 00 00 FF FF) wait for more; the next
  // message follows on.
  for (double at : {0.0, 0.5, 1.0}) {
    SCOPED_TRACE(at);
    fixtures::ZlibStream zlib;
    const std::string first = zlib.message(message(1, std::string(3000, 'y')));
    const std::string second = zlib.message(message(2, "two"));
    const std::size_t cut = 1 + static_cast<std::size_t>(at * static_cast<double>(first.size() - 2));
    FrameDecoder decoder({}, {}, GatewayCompression::kZlibStream);
    auto part = decoder.decode(true, std::string_view(first).substr(0, cut));
    ASSERT_FALSE(part);
    EXPECT_EQ(part.error().failure, FrameFailure::kIncomplete);
    auto rest = decoder.decode(true, std::string_view(first).substr(cut));
    ASSERT_TRUE(rest) << rest.error().text;
    EXPECT_EQ(rest->d->at("content").as_string().size(), 3000u);
    auto next = decoder.decode(true, second);
    ASSERT_TRUE(next) << next.error().text;
    EXPECT_EQ(next->s, 2);
  }
}

TEST(FrameDecoder, PayloadCompressionTakesNoStream) {
  fixtures::ZlibStream zlib;
  FrameDecoder decoder;  // each binary frame must be a whole zlib stream
  auto frame = decoder.decode(true, zlib.message(message(1, "x")));
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().failure, FrameFailure::kUncompress);
  EXPECT_EQ(frame.error().text, "unexpected EOF");
  EXPECT_FALSE(decoder.broken());
}

}  // namespace
}  // namespace discord
