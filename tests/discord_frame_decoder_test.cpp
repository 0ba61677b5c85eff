// Decoding gateway frames: JSON text, zlib binary, and what is neither.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "discord/frame/decoder.hpp"
#include "zlib_compress.hpp"

namespace discord {
namespace {

std::string describe(const Guild& guild) {
  std::string text = guild.id + "|" + guild.name + "|" + (guild.unavailable ? "u" : "-");
  for (const Channel& channel : guild.channels) {
    text += "|" + channel.id + "," + channel.guild_id + "," + channel.name + "," + std::to_string(channel.type) + "," +
            std::to_string(channel.position);
  }
  return text;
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
  std::string big = R"({"op":0,"s":1,"t":"MESSAGE_CREATE","d":{"content":")" + std::string(200000, 'x') + "\"}}";
  auto first = decoder.decode(true, fixtures::zlib_compress(big));
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->t, "MESSAGE_CREATE");
  EXPECT_EQ(first->d->at("content").as_string().size(), 200000u);
  // The buffers are reused: a small frame after a big one decodes on its own.
  auto second = decoder.decode(true, fixtures::zlib_compress(R"({"op":10,"d":{"heartbeat_interval":41250}})"));
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(second->op, 10);
  EXPECT_EQ(second->d->at("heartbeat_interval").as_int64(), 41250);
}

// A large binary frame is inflated and parsed piece by piece: strings, keys and numbers cut at
// the pieces' borders come out whole, and what follows the frame's object is still checked.
TEST(FrameDecoder, ABinaryFrameReadsAsItsTextWouldAtAnySize) {
  std::string channels;
  for (int i = 0; i < 3000; ++i) {
    if (i != 0) channels += ',';
    channels += R"({"id":")" + std::to_string(420000000000000000LL + i) + R"(","type":0,"position":)" +
                std::to_string(i) + R"(,"name":"ch\u0061nnel-)" + std::to_string(i) + R"(","topic":")" +
                std::string(static_cast<std::size_t>(i % 97), 'x') + R"("})";
  }
  const std::string guild = R"({"op":0,"s":5,"t":"GUILD_CREATE","d":{"id":"g1","channels":[)" + channels + "]}}";
  const std::string message = R"({"op":0,"s":6,"t":"MESSAGE_CREATE","d":{"content":")" + std::string(100000, 'y') +
                              R"(","channels":[)" + channels + "]}}";
  FrameDecoder decoder;
  for (const std::string& text : {guild, message}) {
    auto as_text = decoder.decode(false, text);
    ASSERT_TRUE(as_text) << as_text.error().text;
    const std::string want = as_text->guild ? describe(as_text->guild->guild) : boost::json::serialize(*as_text->d);
    const std::string zipped = fixtures::zlib_compress(text + "  \n");
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1000}, Inflater::kDefaultPieceSize}) {
      SCOPED_TRACE(piece);
      FrameDecoder pieces(piece);
      auto as_zlib = pieces.decode(true, zipped);
      ASSERT_TRUE(as_zlib) << as_zlib.error().text;
      EXPECT_EQ(as_zlib->s, as_text->s);
      EXPECT_EQ(as_zlib->guild ? describe(as_zlib->guild->guild) : boost::json::serialize(*as_zlib->d), want);
    }
  }
  EXPECT_EQ(decoder.decode(true, fixtures::zlib_compress(guild + std::string(100000, ' ') + "x")).error().failure,
            FrameFailure::kDecode);
  // A stream that breaks off is an inflating failure, even after text that does not parse.
  std::string broken = fixtures::zlib_compress("{\"op\":" + std::string(200000, '!'));
  EXPECT_EQ(decoder.decode(true, broken.substr(0, broken.size() - 8)).error().failure, FrameFailure::kUncompress);
  EXPECT_EQ(decoder.decode(true, broken).error().failure, FrameFailure::kDecode);
}

TEST(FrameDecoder, ReportsWhichStepFailed) {
  struct Case {
    const char* name;
    bool binary;
    std::string data;
    FrameFailure failure;
  };
  const std::string frame = R"({"op":1,"d":null})";
  const std::string zipped = fixtures::zlib_compress(frame);
  const Case cases[] = {
      {"bad json", false, "{\"op\":", FrameFailure::kDecode},
      {"trailing garbage", false, frame + "x", FrameFailure::kDecode},
      {"not an object", false, "[1,2]", FrameFailure::kDecode},
      {"no op", false, R"({"d":1})", FrameFailure::kDecode},
      {"op of the wrong type", false, R"({"op":"1"})", FrameFailure::kDecode},
      {"t of the wrong type", false, R"({"op":0,"t":5})", FrameFailure::kDecode},
      {"plain text in a binary frame", true, frame, FrameFailure::kUncompress},
      {"truncated zlib", true, zipped.substr(0, zipped.size() / 2), FrameFailure::kUncompress},
      {"zlib holding no json", true, fixtures::zlib_compress("hello"), FrameFailure::kDecode},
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

// A GUILD_CREATE named before its payload is read straight into its record. Whatever the
// payload holds, the record and the error text must be those of decoding the parsed tree.
TEST(FrameDecoder, AGuildReadWhileParsedMatchesTheTreeDecoder) {
  // Long strings with escapes reach the reader in several parts.
  std::string long_name;
  for (int i = 0; i < 3000; ++i) long_name += i % 2 == 0 ? "a\\u00e9" : "\\\"b";
  const std::string payloads[] = {
      R"({"id":"g1","name":")" + long_name + R"(","channels":[{"id":")" + long_name + R"(","name":")" + long_name +
          R"("},{"id":"c2","topic":")" + long_name + R"("}]})",
      R"({"id":"g1","name":"Guild","unavailable":false,"channels":[
          {"id":"c1","name":"general","type":0,"position":3,"topic":"x","permission_overwrites":[{"id":"r","deny":1}]},
          {"id":"c2","guild_id":"g9","name":"voice","type":2,"nsfw":false,"parent_id":null}],
          "roles":[{"id":"r1","tags":{"bot_id":"1"}}],"members":[[[]]],"large":true})",
      R"({"channels":[{"id":"c1"}],"id":"g1"})",  // the guild's ID after its channels
      R"({"id":410000000000000001,"channels":[{"id":18446744073709551615,"type":1}]})",  // numeric IDs
      R"({"id":"g1","channels":null})",
      R"({"id":"g1","channels":[null,{"id":"c1"}]})",
      R"({"id":"g\u0031","n\u0061me":"Caf\u00e9 \"q\" \\","channels":[{"\u0069d":"c\n1"}]})",  // escapes
      R"({"id":"g1","channels":[{"id":"c1","type":4},{"id":"c2","type":2147483648}]})",        // out of range
      R"({"id":"g1","channels":[{"id":"c1","position":1.5}]})",
      R"({"id":"g1","channels":[{"id":"c1","type":"0"}]})",
      R"({"id":"g1","channels":[{"id":"c1"},5,{"id":"c3"}]})",
      R"({"id":"g1","channels":[{"id":"c1"},[],{"id":"c3"}]})",
      R"({"id":"g1","channels":{"id":"c1"}})",
      R"({"id":"g1","channels":"none"})",
      R"({"id":true,"name":"Guild"})",
      R"({"id":"g1","name":{"text":"Guild"}})",
      R"({"id":"g1","unavailable":"yes"})",
      R"({"id":"g1","unavailable":true,"name":null,"channels":[{"id":["c1"]}]})",
      R"({"id":"g1","channels":[{"id":"c1","guild_id":7,"name":9}]})",
      R"({"id":"g1","x":{"channels":[{"id":"hidden"}],"id":"not-this"},"y":[{"id":"nor-this"}]})",
      R"({})",
      R"(null)",
      R"([])",
      R"("guild")",
      R"(7)",
  };
  FrameDecoder decoder;
  for (const std::string& payload : payloads) {
    SCOPED_TRACE(payload);
    boost::json::error_code parse_error;
    boost::json::value tree = boost::json::parse(payload, parse_error);
    ASSERT_FALSE(parse_error) << parse_error.message();
    Guild want;
    auto want_decoded = decode(tree.is_null() ? boost::json::value(boost::json::object()) : tree, want);

    auto frame = decoder.decode(false, R"({"t":"GUILD_CREATE","s":3,"op":0,"d":)" + payload + "}");
    ASSERT_TRUE(frame) << frame.error().text;
    EXPECT_EQ(frame->d, nullptr);
    ASSERT_NE(frame->guild, nullptr);
    EXPECT_EQ(describe(frame->guild->guild), describe(want));
    ASSERT_EQ(frame->guild->decoded.has_value(), want_decoded.has_value());
    if (!want_decoded) {
      EXPECT_EQ(frame->guild->decoded.error().text, want_decoded.error().text);
    }
  }
}

TEST(FrameDecoder, AGuildNamedAfterItsPayloadComesAsATree) {
  FrameDecoder decoder;
  auto frame = decoder.decode(false, R"({"op":0,"d":{"id":"g1","channels":[]},"s":2,"t":"GUILD_CREATE"})");
  ASSERT_TRUE(frame) << frame.error().text;
  EXPECT_EQ(frame->guild, nullptr);
  ASSERT_NE(frame->d, nullptr);
  EXPECT_EQ(frame->d->at("id").as_string(), "g1");
  // A frame that names the event again after its payload is that other event; the guild read
  // for the first name is not handed on.
  auto renamed = decoder.decode(false, R"({"op":0,"t":"GUILD_CREATE","d":{"id":"g1"},"t":"GUILD_UPDATE"})");
  ASSERT_TRUE(renamed) << renamed.error().text;
  EXPECT_EQ(renamed->t, "GUILD_UPDATE");
  EXPECT_EQ(renamed->guild, nullptr);
  // The name counts as decoded, escapes and all.
  auto escaped = decoder.decode(false, R"({"op":0,"t":"GUILD\u005fCREATE","d":{"id":"g1"}})");
  ASSERT_TRUE(escaped) << escaped.error().text;
  ASSERT_NE(escaped->guild, nullptr);
  EXPECT_EQ(escaped->guild->guild.id, "g1");
}

// A frame past a limit is refused whole, with the limit in its error text, however it grows:
// its text, the tree of its payload, or a guild's record. The decoder goes on after it.
TEST(FrameDecoder, AFramePastALimitIsRefused) {
  const FrameLimits limits{.text = 64 * 1024, .parsed = 64 * 1024};
  const std::string text_over = "frame text too large (over 65536 bytes)";
  const std::string parsed_over = "frame too large when parsed (over 65536 bytes)";
  const auto repeated = [](std::string_view item, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.append(i == 0 ? "" : ",").append(item);
    return out;
  };
  struct Case {
    const char* name;
    bool binary;
    std::string text;
    std::string error;  // empty: the frame decodes
  };
  const std::string long_string = R"({"op":0,"t":"X","d":")" + std::string(70000, 'a') + "\"}";
  const Case cases[] = {
      {"a long string as text", false, long_string, text_over},
      {"a long string inflated", true, long_string, text_over},
      {"blanks after the frame, inflated", true, R"({"op":1})" + std::string(1 << 20, ' '), text_over},
      {"many numbers in a tree", true, R"({"op":0,"t":"X","d":[)" + repeated("0", 8000) + "]}", parsed_over},
      {"many members in a tree", false, R"({"op":0,"t":"X","d":{)" + repeated(R"("k":1)", 3000) + "}}", parsed_over},
      {"many channels in a guild", true,
       R"({"op":0,"t":"GUILD_CREATE","d":{"id":"g","channels":[)" + repeated("{}", 1000) + "]}}", parsed_over},
      {"a tree within the limits", true, R"({"op":0,"t":"X","d":[)" + repeated("0", 1000) + "]}", ""},
      {"a guild within the limits", true,
       R"({"op":0,"t":"GUILD_CREATE","d":{"id":"g","channels":[)" + repeated("{}", 200) + "]}}", ""},
  };
  FrameDecoder decoder(Inflater::kDefaultPieceSize, limits);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decoder.decode(c.binary, c.binary ? fixtures::zlib_compress(c.text) : c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(decoded) << decoded.error().text;
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().failure, FrameFailure::kDecode);
      EXPECT_EQ(decoded.error().text, c.error);
    }
    auto next = decoder.decode(true, fixtures::zlib_compress(R"({"op":11})"));
    ASSERT_TRUE(next) << next.error().text;
    EXPECT_EQ(next->op, 11);
  }
}

// Each frame is charged only what it takes itself: a guild near the limit leaves nothing charged
// to the frames after it, whatever their payload goes into.
TEST(FrameDecoder, AFrameIsChargedOnlyItsOwnPayload) {
  const auto repeated = [](std::string_view item, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.append(i == 0 ? "" : ",").append(item);
    return out;
  };
  const std::string guild = R"({"op":0,"t":"GUILD_CREATE","d":{"id":"g","name":")" + std::string(120000, 'n') +
                            R"(","channels":[)" + repeated("{}", 200) + "]}}";
  const std::string tree = R"({"op":0,"t":"X","d":[)" + repeated("0", 7000) + "]}";
  const std::string message = R"({"op":0,"t":"MESSAGE_CREATE","d":{"junk":[)" + repeated("0", 7000) + "]}}";
  for (const MessageReading reading : {MessageReading::kAsTree, MessageReading::kWhileParsing}) {
    FrameDecoder decoder(Inflater::kDefaultPieceSize, FrameLimits{.text = 1 << 20, .parsed = 200000},
                         GatewayCompression::kPayload, reading);
    for (const std::string* after : {&tree, &message, &guild}) {
      auto first = decoder.decode(false, guild);
      ASSERT_TRUE(first) << first.error().text;
      auto next = decoder.decode(false, *after);
      EXPECT_TRUE(next) << after->substr(0, 40) << ": " << next.error().text;
    }
  }
}

// The default limits leave room for the largest guilds: 100,000 channels as Discord lists them.
TEST(FrameDecoder, AHugeGuildFitsTheDefaultLimits) {
  std::string text = R"({"op":0,"s":2,"t":"GUILD_CREATE","d":{"id":"410000000000000001","channels":[)";
  for (int i = 0; i < 100000; ++i) {
    const std::string id = std::to_string(420000000000000000LL + i);
    text += (i == 0 ? "" : ",") + std::string(R"({"id":")") + id + R"(","type":0,"name":"channel-)" +
            std::to_string(i) + R"(","position":)" + std::to_string(i) +
            R"(,"topic":"A channel for talking about things number )" + std::to_string(i) +
            R"(","nsfw":false,"last_message_id":")" + id +
            R"(","rate_limit_per_user":0,"parent_id":"410000000000000002","permission_overwrites":[]})";
  }
  text += "]}}";
  FrameDecoder decoder;
  auto frame = decoder.decode(true, fixtures::zlib_compress(text));
  ASSERT_TRUE(frame) << frame.error().text;
  ASSERT_NE(frame->guild, nullptr);
  EXPECT_EQ(frame->guild->guild.channels.size(), 100000u);
}

// Numbers read exactly, and the same whether whole or cut between two pieces anywhere.
TEST(FrameDecoder, NumbersReadExactlyWherePiecesEnd) {
  const std::string numbers[] = {
      "41.3125184467440737095516150",
      "0.1",
      "1.5e3",
      "-2.5E-3",
      "123456789012345678901234567890",
      "4.9406564584124654e-324",
      "2.2250738585072011e-308",
      "1.7976931348623157e308",
      "1e400",
      "-1e400",
      "1e-400",
      "-0.0",
  };
  for (const std::string& number : numbers) {
    SCOPED_TRACE(number);
    const std::string text = R"({"op":10,"d":{"heartbeat_interval":)" + number + "}}";
    FrameDecoder whole;
    auto frame = whole.decode(false, text);
    ASSERT_TRUE(frame) << frame.error().text;
    const double read = frame->d->at("heartbeat_interval").as_double();
    const double exact = std::strtod(number.c_str(), nullptr);
    EXPECT_TRUE(read == exact && std::signbit(read) == std::signbit(exact)) << read << " " << exact;
    const std::string zipped = fixtures::zlib_compress(text);
    for (std::size_t piece = 1; piece <= text.size(); ++piece) {
      FrameDecoder pieces(piece);
      auto cut = pieces.decode(true, zipped);
      ASSERT_TRUE(cut) << cut.error().text;
      const double got = cut->d->at("heartbeat_interval").as_double();
      EXPECT_TRUE(got == read && std::signbit(got) == std::signbit(read)) << piece << ": " << got;
    }
  }
}

}  // namespace
}  // namespace discord
