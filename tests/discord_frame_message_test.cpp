// A MESSAGE_CREATE read while its frame is parsed: the same record and the same error text as the
// tree decoder gives, however the frame came in; what the reader cannot read exactly comes as a tree.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "discord/frame/decoder.hpp"
#include "stream_compress.hpp"
#include "zlib_compress.hpp"

namespace discord {
namespace {

// Compares two ways of taking a MESSAGE_CREATE payload. cases() lists payloads with the way each
// is expected to come, frame_of wraps one in a frame, from_frame turns what FrameDecoder returned
// into a Reading, and want builds the Reading that the tree decoder gives for the same payload.
// from_tree leaves while_parsed false, so a test sets it on the expected Reading before comparing.
// The later tests hold the reading decoder against a second one that hands on trees.
std::string describe(const User& user) {
  return user.id + "," + user.username + "," + user.discriminator + "," + (user.bot ? "bot" : "-");
}

std::string describe(const Message& message) {
  std::string text = message.id + "|" + message.channel_id + "|" + message.guild_id + "|" + message.content + "|" +
                     describe(message.author);
  // Each mention adds its own bar, so one with empty fields still shows, and the number and order
  // of mentions are compared too.
  for (const User& user : message.mentions) text += "|" + describe(user);
  return text;
}

// The record and the error, as one text to compare.
struct Reading {
  std::string record;
  std::string error;  // empty without one
  // Part of the equality, so a right record that came by the unexpected way still fails.
  bool while_parsed = false;
  bool operator==(const Reading&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Reading& reading) {
  return out << "{" << reading.record << "} error \"" << reading.error << "\""
             << (reading.while_parsed ? " (while parsed)" : " (as a tree)");
}

// What the tree decoder makes of the payload, as the gateway took it before: a null payload or
// none leaves the record empty.
Reading from_tree(const boost::json::value* payload) {
  Reading reading;
  Message message;
  if (payload != nullptr) {
    auto decoded = decode(*payload, message);
    if (!decoded) reading.error = decoded.error().text;
  }
  // Taken after a failure as well, so the fields that decode filled before it stopped are compared
  // along with the error text.
  reading.record = describe(message);
  return reading;
}

Reading from_frame(const Frame& frame) {
  // Without a message the payload is decoded from its tree here, which is where its error text
  // comes from. With one, error stays empty, so the comparison fails if the tree decoder finds an
  // error in that payload.
  if (frame.message == nullptr) return from_tree(frame.d);
  Reading reading;
  reading.record = describe(*frame.message);
  reading.while_parsed = true;
  return reading;
}

struct Case {
  const char* name;
  std::string payload;
  bool while_parsed;  // read while parsed; otherwise handed on as a tree
};

// id, author and mentions occur here six arrays deep with types the message's own members could
// not have; a reader that matched names without regard to depth would trip over them. The nonce is
// above the largest signed 64-bit integer, 9223372036854775807, but within the unsigned range.
const std::string kJunk = R"({"embeds":[{"fields":[{"name":"a","value":"b","inline":true}],"color":1.5e300}],)"
                          R"("nested":[[[[[[{"id":1.5,"author":[],"mentions":"x"}]]]]]],"flags":null,"tts":false,)"
                          R"("nonce":12345678901234567890,"pinned":-0.0,"x":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})";

std::vector<Case> cases() {
  // Numeric ids span -5, 0 and the largest signed and unsigned 64-bit integers; a double such as
  // 1.5 is no id and belongs to the second group. Repeats divide likewise: an unknown key may
  // repeat, as nothing of it is kept, while a repeated known member sends the payload to the tree.
  return {
      {"normal",
       R"({"id":"1111111111111111111","channel_id":"2222222222222222222","guild_id":"3333333333333333333",)"
       R"("content":"t!help me","author":{"id":"44","username":"pel","discriminator":"0001","bot":false},)"
       R"("mentions":[{"id":"55","username":"tovrin","discriminator":"9999","bot":true}]})",
       true},
      {"unicode escapes",
       R"({"content":"caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \n\t","author":{"username":"\u00fcber"},"id":"\u0031"})",
       true},
      {"several mentions and null ones",
       R"({"mentions":[{"id":"1"},null,{"username":"b","bot":null},{}],"content":"x"})", true},
      {"nulls everywhere",
       R"({"id":null,"channel_id":null,"guild_id":null,"content":null,"author":null,"mentions":null})", true},
      {"null author members", R"({"author":{"id":null,"username":null,"discriminator":null,"bot":null}})", true},
      {"missing fields", R"({"content":"only this"})", true},
      {"empty object", "{}", true},
      {"null payload", "null", true},
      {"numeric ids",
       R"({"id":1111111111111111111,"channel_id":18446744073709551615,"guild_id":-5,)"
       R"("author":{"id":0},"mentions":[{"id":9223372036854775807}]})",
       true},
      {"junk the bot ignores",
       R"({"content":"hi","junk":)" + kJunk + R"(,"author":{"id":"1","avatar":)" + kJunk +
           R"(},"mentions":[{"member":)" + kJunk + "}]}",
       true},
      {"a bot author", R"({"author":{"bot":true,"id":"7"}})", true},
      {"duplicate unknown keys", R"({"x":1,"x":[2],"content":"c","x":{"y":3}})", true},
      {"empty mentions", R"({"mentions":[],"content":""})", true},
      // Every error, and every duplicate the tree keeps the last of, comes as a tree.
      {"payload a string", R"("message")", false},
      {"payload an array", R"([1,2])", false},
      {"payload a number", "12", false},
      {"payload a bool", "true", false},
      {"id a double", R"({"content":"kept","id":1.5,"channel_id":"lost"})", false},
      {"id a bool", R"({"id":true})", false},
      {"id an object", R"({"id":{}})", false},
      {"id an array", R"({"id":[]})", false},
      {"content a number", R"({"content":5})", false},
      {"content an object", R"({"content":{"a":1}})", false},
      {"author a string", R"({"author":"pel"})", false},
      {"author an array", R"({"author":[]})", false},
      {"author a number", R"({"author":4})", false},
      {"author's id a double", R"({"author":{"username":"u","id":2.5}})", false},
      {"author's username a number", R"({"author":{"username":2}})", false},
      {"author's bot a string", R"({"author":{"bot":"yes"}})", false},
      {"author's bot a number", R"({"author":{"bot":1}})", false},
      {"author's discriminator an array", R"({"author":{"discriminator":[]}})", false},
      {"mentions an object", R"({"mentions":{"id":"1"}})", false},
      {"mentions a string", R"({"mentions":"1"})", false},
      {"a mention a string", R"({"mentions":[{"id":"1"},"2",{"id":"3"}]})", false},
      {"a mention an array", R"({"mentions":[[]]})", false},
      {"a mention a number", R"({"mentions":[3]})", false},
      {"a mention's id a bool", R"({"mentions":[{"id":false}]})", false},
      {"duplicate content", R"({"content":"first","id":"1","content":"last"})", false},
      {"duplicate id, the first bad", R"({"id":1.5,"content":"c","id":"2"})", false},
      {"duplicate author", R"({"author":{"id":"1"},"author":{"username":"u"}})", false},
      {"duplicate mentions", R"({"mentions":[{"id":"1"}],"mentions":null})", false},
      {"duplicate author member", R"({"author":{"id":"1","id":"2"}})", false},
      {"duplicate mention member", R"({"mentions":[{"bot":true,"bot":false}]})", false},
  };
}

// The frame as the gateway sends it, "t" before "d".
std::string frame_of(const std::string& payload) {
  // The name must stand before the payload, or d would be parsed before it is known to be a
  // message. The payload is pasted in unchecked, so a malformed one spoils the whole frame, which
  // the limits test makes use of.
  return R"({"op":0,"s":7,"t":"MESSAGE_CREATE","d":)" + payload + "}";
}

Reading want(const std::string& payload) {
  // This overload of parse throws on bad JSON, so a payload in cases() has to be well formed even
  // where its types are wrong.
  const boost::json::value tree = boost::json::parse(payload);
  // A payload of null is passed as a pointer to a JSON null, so it goes through decode and not
  // around it.
  return from_tree(&tree);
}

TEST(MessageReader, ReadsAsTheTreeDecoderInTextFrames) {
  FrameDecoder decoder(Inflater::kDefaultPieceSize, FrameLimits{}, GatewayCompression::kPayload,
                       MessageReading::kWhileParsing);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    auto frame = decoder.decode(false, frame_of(c.payload));
    ASSERT_TRUE(frame) << frame.error().text;
    EXPECT_EQ(frame->op, 0);
    EXPECT_EQ(frame->s, 7);
    EXPECT_EQ(frame->t, "MESSAGE_CREATE");
    Reading expected = want(c.payload);
    // With the expected way set, the comparison fails when a payload is given up needlessly as
    // well as when one is kept that belongs to the tree.
    expected.while_parsed = c.while_parsed;
    EXPECT_EQ(from_frame(*frame), expected);
  }
}

// Every token cut somewhere by the pieces; the kept text is what a given-up payload is parsed
// again from.
TEST(MessageReader, ReadsAsTheTreeDecoderInCompressedFramesCutAnywhere) {
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{16}, Inflater::kDefaultPieceSize}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    FrameDecoder payload(piece, FrameLimits{}, GatewayCompression::kPayload, MessageReading::kWhileParsing);
    FrameDecoder zlib(piece, FrameLimits{}, GatewayCompression::kZlibStream, MessageReading::kWhileParsing);
    FrameDecoder zstd(piece, FrameLimits{}, GatewayCompression::kZstdStream, MessageReading::kWhileParsing);
    // In a stream a later message may refer back to earlier ones, so the compressors are made anew
    // together with their decoders, and what they produce is decoded in the same order with none
    // left out.
    fixtures::ZlibStream zlib_stream;
    fixtures::ZstdStream zstd_stream;
    for (const Case& c : cases()) {
      SCOPED_TRACE(c.name);
      const std::string text = frame_of(c.payload);
      Reading expected = want(c.payload);
      expected.while_parsed = c.while_parsed;
      for (auto* decoder : {&payload, &zlib, &zstd}) {
        // The conditional runs just the chosen compressor, so each stream advances by exactly one
        // message per case, the one its decoder is given.
        const std::string data = decoder == &payload ? fixtures::zlib_compress(text)
                                 : decoder == &zlib  ? zlib_stream.message(text)
                                                     : zstd_stream.message(text);
        auto frame = decoder->decode(true, data);
        ASSERT_TRUE(frame) << frame.error().text;
        EXPECT_EQ(frame->s, 7);
        EXPECT_EQ(from_frame(*frame), expected);
      }
    }
  }
}

// Where the frame around the payload makes the reading wrong, the payload comes as a tree, as a
// decoder that reads no message hands it on.
TEST(MessageReader, AFrameThatIsNoPlainDispatchComesAsATree) {
  const std::string payload = R"({"content":"hi","author":{"id":"1"}})";
  struct Shape {
    const char* name;
    std::string text;
    bool while_parsed;
  };
  // The event and op are settled at the end of the frame, so a message already read is given up if
  // t changes or op turns out not to be 0, while an op of 0 may come late. When d is repeated the
  // last one counts: in the final row the null d must wipe out the content hi.
  const std::vector<Shape> shapes = {
      {"t after d", R"({"op":0,"d":)" + payload + R"(,"t":"MESSAGE_CREATE"})", false},
      {"t renamed after d", R"({"t":"MESSAGE_CREATE","op":0,"d":)" + payload + R"(,"t":"MESSAGE_UPDATE"})", false},
      {"t null after d", R"({"t":"MESSAGE_CREATE","op":0,"d":)" + payload + R"(,"t":null})", false},
      {"op after d", R"({"t":"MESSAGE_CREATE","d":)" + payload + R"(,"op":0,"s":3})", true},
      {"no dispatch", R"({"op":9,"t":"MESSAGE_CREATE","d":)" + payload + "}", false},
      {"op given twice", R"({"op":0,"t":"MESSAGE_CREATE","d":)" + payload + R"(,"op":10})", false},
      {"a tree d, then a message d", R"({"op":0,"d":{"content":"old"},"t":"MESSAGE_CREATE","d":)" + payload + "}",
       false},
      {"two message ds, the last counts", R"({"op":0,"t":"MESSAGE_CREATE","d":{"content":"old"},"d":)" + payload + "}",
       true},
      {"a message d, then a null d", R"({"op":0,"t":"MESSAGE_CREATE","d":)" + payload + R"(,"d":null})", true},
  };
  FrameDecoder reading(Inflater::kDefaultPieceSize, FrameLimits{}, GatewayCompression::kPayload,
                       MessageReading::kWhileParsing);
  FrameDecoder as_tree(2);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    auto tree = as_tree.decode(true, fixtures::zlib_compress(shape.text));
    ASSERT_TRUE(tree) << tree.error().text;
    Reading expected = from_tree(tree->d);
    // The last shape ends with a null d, which can come as a null pointer, so the pointer is
    // tested before it is serialized.
    const std::string tree_d = tree->d == nullptr ? "none" : boost::json::serialize(*tree->d);
    expected.while_parsed = shape.while_parsed;
    for (const bool binary : {false, true}) {
      auto frame = reading.decode(binary, binary ? fixtures::zlib_compress(shape.text) : shape.text);
      ASSERT_TRUE(frame) << frame.error().text;
      EXPECT_EQ(frame->op, tree->op);
      EXPECT_EQ(frame->s, tree->s);
      EXPECT_EQ(frame->t, tree->t);
      EXPECT_EQ(from_frame(*frame), expected);
      if (!shape.while_parsed) {
        ASSERT_NE(frame->d, nullptr);
        // The whole tree is compared, so a payload given up late must come back complete,
        // including the members already read into the record.
        EXPECT_EQ(boost::json::serialize(*frame->d), tree_d);
      }
    }
  }
}

// A frame is refused, and its error worded, exactly as when its payload is parsed as a tree.
TEST(MessageReader, LimitsAndErrorsAreThoseOfTheTree) {
  std::string junk = "[";
  for (int i = 0; i < 5000; ++i) junk += "0,";
  junk += "0]";
  // The first two texts differ in an id of 1.5, which sends the second to the tree after its junk
  // was passed over. The third holds one long string. The rest fail by syntax or by the frame's
  // own members: a trailing x, a trailing comma, an s of the wrong type and a missing op.
  const std::vector<std::string> texts = {
      frame_of(R"({"content":"hi","junk":)" + junk + "}"),
      frame_of(R"({"content":"hi","junk":)" + junk + R"(,"id":1.5})"),
      frame_of(R"({"content":")" + std::string(70000, 'x') + R"("})"),
      frame_of(R"({"content":"hi"})") + "x",
      frame_of(R"({"content":"hi",})"),
      R"({"op":0,"t":"MESSAGE_CREATE","d":{"content":"hi"},"s":"7"})",
      R"({"t":"MESSAGE_CREATE","d":{"content":"hi"}})",
  };
  // The content of 70,000 letters is longer than the lowest limit and shorter than the other two,
  // so the same text can be refused in one round and accepted in another.
  for (const std::size_t parsed : {std::size_t{60000}, std::size_t{80000}, std::size_t{100000}}) {
    const FrameLimits limits{.text = 1 << 20, .parsed = parsed};
    FrameDecoder reading(5, limits, GatewayCompression::kPayload, MessageReading::kWhileParsing);
    FrameDecoder as_tree(5, limits);
    for (const std::string& text : texts) {
      SCOPED_TRACE(text.substr(0, 60) + " within " + std::to_string(parsed));
      for (const bool binary : {false, true}) {
        const std::string data = binary ? fixtures::zlib_compress(text) : text;
        auto tree = as_tree.decode(binary, data);
        auto frame = reading.decode(binary, data);
        ASSERT_EQ(frame.has_value(), tree.has_value());
        if (!tree) {
          EXPECT_EQ(frame.error().text, tree.error().text);
          continue;
        }
        Reading expected = from_tree(tree->d);
        // The way is taken over from the frame, since it may differ from text to text here; record
        // and error are what must agree.
        expected.while_parsed = frame->message != nullptr;
        EXPECT_EQ(from_frame(*frame), expected);
      }
    }
  }
}

// The decoder's record is emptied for each message, whatever the one before it held.
TEST(MessageReader, EachMessageStartsEmpty) {
  FrameDecoder decoder(Inflater::kDefaultPieceSize, FrameLimits{}, GatewayCompression::kPayload,
                       MessageReading::kWhileParsing);
  auto first = decoder.decode(
      false, frame_of(R"({"id":"1","content":"a","author":{"id":"2","bot":true},"mentions":[{"id":"3"}]})"));
  // Both frames must be read while parsed, since from_tree fills a new Message and could not show
  // leftovers.
  ASSERT_TRUE(first && first->message);
  auto second = decoder.decode(false, frame_of(R"({"content":"b"})"));
  ASSERT_TRUE(second && second->message);
  // The second payload names content alone, so the id, the author or the mention of the first
  // would appear as extra text.
  EXPECT_EQ(describe(*second->message), want(R"({"content":"b"})").record);
}

}  // namespace
}  // namespace discord
