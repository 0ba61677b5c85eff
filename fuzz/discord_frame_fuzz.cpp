// libFuzzer target: any input as a whole gateway frame, as text and compressed (its first byte
// picks how: each frame its own zlib stream, or the next message of a zlib or zstd stream that
// goes on from input to input), and as the payload of a GUILD_CREATE and of a MESSAGE_CREATE. A compressed frame,
// parsed piece by piece as it inflates, must come out as its text does; a guild or a message read while its frame is
// parsed must come out as the parsed tree decodes it, error text and all.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "discord/frame/decoder.hpp"
#include "discord/records/types.hpp"
#include "tests/stream_compress.hpp"
#include "tests/zlib_compress.hpp"

namespace {

bool same(const discord::Guild& a, const discord::Guild& b) {
  if (a.id != b.id || a.name != b.name || a.unavailable != b.unavailable) return false;
  if (a.channels.size() != b.channels.size()) return false;
  for (std::size_t i = 0; i < a.channels.size(); ++i) {
    const discord::Channel& x = a.channels[i];
    const discord::Channel& y = b.channels[i];
    if (x.id != y.id || x.guild_id != y.guild_id || x.name != y.name || x.type != y.type || x.position != y.position)
      return false;
  }
  return true;
}

// Counts the members of every object in a document, duplicates included.
struct MemberCounter {
  // The parser fails a document over a handler's limits; this one keeps nothing, so it sets none.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  std::size_t members = 0;
  using sv = boost::json::string_view;
  using ec = boost::json::error_code;
  bool on_document_begin(ec&) { return true; }
  bool on_document_end(ec&) { return true; }
  bool on_object_begin(ec&) { return true; }
  bool on_object_end(std::size_t n, ec&) {
    members += n;
    return true;
  }
  bool on_array_begin(ec&) { return true; }
  bool on_array_end(std::size_t, ec&) { return true; }
  bool on_key_part(sv, std::size_t, ec&) { return true; }
  bool on_key(sv, std::size_t, ec&) { return true; }
  bool on_string_part(sv, std::size_t, ec&) { return true; }
  bool on_string(sv, std::size_t, ec&) { return true; }
  bool on_number_part(sv, ec&) { return true; }
  bool on_int64(std::int64_t, sv, ec&) { return true; }
  bool on_uint64(std::uint64_t, sv, ec&) { return true; }
  bool on_double(double, sv, ec&) { return true; }
  bool on_bool(bool, ec&) { return true; }
  bool on_null(ec&) { return true; }
  bool on_comment_part(sv, ec&) { return true; }
  bool on_comment(sv, ec&) { return true; }
};

bool same(const discord::User& a, const discord::User& b) {
  return a.id == b.id && a.username == b.username && a.discriminator == b.discriminator && a.bot == b.bot;
}

bool same(const discord::Message& a, const discord::Message& b) {
  if (a.id != b.id || a.channel_id != b.channel_id || a.guild_id != b.guild_id || a.content != b.content) return false;
  if (!same(a.author, b.author) || a.mentions.size() != b.mentions.size()) return false;
  for (std::size_t i = 0; i < a.mentions.size(); ++i) {
    if (!same(a.mentions[i], b.mentions[i])) return false;
  }
  return true;
}

// A frame's message as the gateway takes it: the record read while parsing, or the tree decoded.
struct TakenMessage {
  discord::Message message;
  std::string error;
};
TakenMessage taken(const discord::Frame& frame) {
  TakenMessage out;
  if (frame.message != nullptr) {
    out.message = *frame.message;
  } else if (frame.d != nullptr) {
    if (auto decoded = discord::decode(*frame.d, out.message); !decoded) out.error = decoded.error().text;
  }
  return out;
}

// The frame decoded by a decoder that reads messages while parsing and by one that does not: the
// same frame, or the same error, and the same message. A MESSAGE_CREATE's message may be read
// while parsing only when the frame is a dispatch.
void check_message_reads_as_tree(std::string_view text, bool binary, discord::FrameDecoder& reading,
                                 discord::FrameDecoder& as_tree) {
  const std::string data = binary ? fixtures::zlib_compress(text) : std::string(text);
  auto tree = as_tree.decode(binary, data);
  auto read = reading.decode(binary, data);
  if (tree.has_value() != read.has_value()) __builtin_trap();
  if (!tree) {
    if (tree.error().failure != read.error().failure || tree.error().text != read.error().text) __builtin_trap();
    return;
  }
  if (tree->op != read->op || tree->s != read->s || tree->t != read->t) __builtin_trap();
  if (tree->message != nullptr) __builtin_trap();
  if (read->message != nullptr && (read->t != "MESSAGE_CREATE" || read->op != 0 || read->d != nullptr))
    __builtin_trap();
  if (read->message == nullptr) {
    if ((tree->d == nullptr) != (read->d == nullptr)) __builtin_trap();
    if (tree->d != nullptr && boost::json::serialize(*tree->d) != boost::json::serialize(*read->d)) __builtin_trap();
  }
  if (read->t != "MESSAGE_CREATE") return;
  const TakenMessage want = taken(*tree);
  const TakenMessage got = taken(*read);
  if (got.error != want.error || !same(got.message, want.message)) __builtin_trap();
}

void check_messages(std::string_view input) {
  static discord::FrameDecoder reading(discord::Inflater::kDefaultPieceSize, discord::FrameLimits{},
                                       discord::GatewayCompression::kPayload, discord::MessageReading::kWhileParsing);
  static discord::FrameDecoder reading_pieces(5, discord::FrameLimits{}, discord::GatewayCompression::kPayload,
                                              discord::MessageReading::kWhileParsing);
  static discord::FrameDecoder as_tree;
  static discord::FrameDecoder as_tree_pieces(5);
  check_message_reads_as_tree(input, false, reading, as_tree);
  check_message_reads_as_tree(input, true, reading_pieces, as_tree_pieces);
  const std::string wrapped = R"({"t":"MESSAGE_CREATE","op":0,"d":)" + std::string(input) + "}";
  check_message_reads_as_tree(wrapped, false, reading, as_tree);
  check_message_reads_as_tree(wrapped, true, reading_pieces, as_tree_pieces);
}

std::size_t tree_members(const boost::json::value& value) {
  std::size_t members = 0;
  if (const auto* object = value.if_object()) {
    members += object->size();
    for (const auto& member : *object) members += tree_members(member.value());
  } else if (const auto* array = value.if_array()) {
    for (const auto& element : *array) members += tree_members(element);
  }
  return members;
}

// One connection's stream: its compressors and its decoder, made anew once the decoder gives the
// stream up (a message that is no JSON at all ends it).
struct Stream {
  explicit Stream(discord::GatewayCompression compression) : compression(compression) { renew(); }
  void renew() {
    zlib = std::make_unique<fixtures::ZlibStream>();
    zstd = std::make_unique<fixtures::ZstdStream>();
    decoder = std::make_unique<discord::FrameDecoder>(5, discord::FrameLimits{}, compression);
  }
  std::string message(std::string_view text) {
    return compression == discord::GatewayCompression::kZlibStream ? zlib->message(text) : zstd->message(text);
  }
  discord::GatewayCompression compression;
  std::unique_ptr<fixtures::ZlibStream> zlib;
  std::unique_ptr<fixtures::ZstdStream> zstd;
  std::unique_ptr<discord::FrameDecoder> decoder;
};

// The same frame, decoded from its text and from its compressed form.
void check_compressed_reads_as_text(std::string_view input) {
  static discord::FrameDecoder text_decoder;
  static discord::FrameDecoder zlib_decoder(5);  // small pieces: every kind of token gets cut
  static Stream streams[] = {Stream(discord::GatewayCompression::kZlibStream),
                             Stream(discord::GatewayCompression::kZstdStream)};
  auto text = text_decoder.decode(false, input);
  const int mode = input.empty() ? 0 : static_cast<unsigned char>(input[0]) % 3;
  Stream* stream = mode == 0 ? nullptr : &streams[mode - 1];
  auto zlib = stream == nullptr ? zlib_decoder.decode(true, fixtures::zlib_compress(input))
                                : stream->decoder->decode(true, stream->message(input));
  if (stream != nullptr && stream->decoder->broken()) {
    if (zlib || zlib.error().failure != discord::FrameFailure::kDecode) __builtin_trap();
    stream->renew();
  }
  if (text.has_value() != zlib.has_value()) __builtin_trap();
  if (!text) {
    // Both fail to parse; Boost.JSON may word a malformed escape cut by a piece's end otherwise.
    if (zlib.error().failure != discord::FrameFailure::kDecode) __builtin_trap();
    return;
  }
  if (text->op != zlib->op || text->s != zlib->s || text->t != zlib->t) __builtin_trap();
  if ((text->d == nullptr) != (zlib->d == nullptr) || (text->guild == nullptr) != (zlib->guild == nullptr))
    __builtin_trap();
  if (text->d != nullptr && boost::json::serialize(*text->d) != boost::json::serialize(*zlib->d)) __builtin_trap();
  if (text->guild != nullptr) {
    if (!same(text->guild->guild, zlib->guild->guild)) __builtin_trap();
    if (text->guild->decoded.has_value() != zlib->guild->decoded.has_value()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static discord::FrameDecoder decoder;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto frame = decoder.decode(false, input); !frame && frame.error().text.empty()) __builtin_trap();
  check_compressed_reads_as_text(input);
  check_messages(input);

  boost::json::error_code ec;
  boost::json::parse_options one_less;  // room for the frame around the payload
  one_less.max_depth -= 1;
  boost::json::value tree = boost::json::parse(input, ec, {}, one_less);
  if (ec) return 0;
  // A tree keeps one of duplicate members where the parser's events show them all; the two
  // readings differ there by design.
  boost::json::basic_parser<MemberCounter> counter{boost::json::parse_options{}};
  counter.write_some(false, input.data(), input.size(), ec);
  if (ec || counter.handler().members != tree_members(tree)) return 0;
  auto frame = decoder.decode(false, R"({"t":"GUILD_CREATE","op":0,"d":)" + std::string(input) + "}");
  if (!frame || frame->guild == nullptr) __builtin_trap();
  discord::Guild want;
  auto decoded = discord::decode(tree.is_null() ? boost::json::value(boost::json::object()) : tree, want);
  const discord::DecodedGuild& got = *frame->guild;
  if (got.decoded.has_value() != decoded.has_value()) __builtin_trap();
  if (!decoded && got.decoded.error().text != decoded.error().text) __builtin_trap();
  if (!same(got.guild, want)) __builtin_trap();
  return 0;
}
