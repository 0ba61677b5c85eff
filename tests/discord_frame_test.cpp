// Decoding gateway frames: JSON text, zlib binary, and what is neither.

#include <gtest/gtest.h>

#include <string>

#include <zlib.h>

#include <boost/json/serialize.hpp>

#include "discord/frame.hpp"

namespace discord {
namespace {

std::string compress(const std::string& text) {
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(),
            Z_BEST_SPEED);
  out.resize(size);
  return out;
}

TEST(FrameDecoder, ReadsTheFourMembersOfATextFrame) {
  FrameDecoder decoder;
  auto frame = decoder.decode(false, R"({"op":0,"s":42,"t":"MESSAGE_CREATE","d":{"content":"hi"}})");
  ASSERT_TRUE(frame) << frame.error().text;
  EXPECT_EQ(frame->op, 0);
  EXPECT_EQ(frame->s, 42);
  EXPECT_EQ(frame->t, "MESSAGE_CREATE");
  ASSERT_NE(frame->d, nullptr);
  EXPECT_EQ(boost::json::serialize(*frame->d), R"({"content":"hi"})");
}

TEST(FrameDecoder, NullOrMissingMembersAreEmpty) {
  FrameDecoder decoder;
  auto frame = decoder.decode(false, R"({"op":11,"s":null,"t":null})");
  ASSERT_TRUE(frame) << frame.error().text;
  EXPECT_EQ(frame->op, 11);
  EXPECT_EQ(frame->s, 0);
  EXPECT_EQ(frame->t, "");
  EXPECT_EQ(frame->d, nullptr);
}

TEST(FrameDecoder, InflatesBinaryFramesOneAfterAnother) {
  FrameDecoder decoder;
  std::string big = R"({"op":0,"s":1,"t":"GUILD_CREATE","d":{"name":")" + std::string(200000, 'x') + "\"}}";
  auto first = decoder.decode(true, compress(big));
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->t, "GUILD_CREATE");
  EXPECT_EQ(first->d->at("name").as_string().size(), 200000u);
  // The buffers are reused: a small frame after a big one decodes on its own.
  auto second = decoder.decode(true, compress(R"({"op":10,"d":{"heartbeat_interval":41250}})"));
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(second->op, 10);
  EXPECT_EQ(second->d->at("heartbeat_interval").as_int64(), 41250);
}

TEST(FrameDecoder, ReportsWhichStepFailed) {
  struct Case {
    const char* name;
    bool binary;
    std::string data;
    FrameFailure failure;
  };
  const std::string frame = R"({"op":1,"d":null})";
  const std::string zipped = compress(frame);
  const Case cases[] = {
      {"bad json", false, "{\"op\":", FrameFailure::kDecode},
      {"trailing garbage", false, frame + "x", FrameFailure::kDecode},
      {"not an object", false, "[1,2]", FrameFailure::kDecode},
      {"no op", false, R"({"d":1})", FrameFailure::kDecode},
      {"op of the wrong type", false, R"({"op":"1"})", FrameFailure::kDecode},
      {"t of the wrong type", false, R"({"op":0,"t":5})", FrameFailure::kDecode},
      {"plain text in a binary frame", true, frame, FrameFailure::kUncompress},
      {"truncated zlib", true, zipped.substr(0, zipped.size() / 2), FrameFailure::kUncompress},
      {"zlib holding no json", true, compress("hello"), FrameFailure::kDecode},
  };
  FrameDecoder decoder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decoder.decode(c.binary, c.data);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().failure, c.failure);
    EXPECT_FALSE(decoded.error().text.empty());
  }
  // A failure leaves the decoder usable.
  EXPECT_TRUE(decoder.decode(true, zipped));
}

}  // namespace
}  // namespace discord
