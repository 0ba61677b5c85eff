#pragma once
// Gateway frames: a text message holds JSON, a binary message holds compressed JSON (each
// message its own zlib stream, or one zlib or zstd stream for the connection: compression.hpp).
// Each is an object {"op", "s", "t", "d"}. The decoder keeps its buffers between frames, so a
// decoded frame lives only until the next decode. A GUILD_CREATE's payload, often megabytes of
// channels, is decoded into its record while it is parsed, when "t" comes before "d" (as
// Discord sends it); so is a MESSAGE_CREATE's, when the decoder is asked to (MessageReading).
// Every other payload is handed on as a parsed tree.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/error.hpp"
#include "discord/frame/compression.hpp"
#include "discord/frame/inflater.hpp"
#include "discord/frame/zstd_stream.hpp"
#include "discord/records/types.hpp"

namespace discord {

// A GUILD_CREATE payload decoded as it was parsed: the record as far as it decoded, and the
// first error, as decode(json, Guild&) would give them.
struct DecodedGuild {
  Guild guild;
  base::Result<> decoded;
};

// One decoded frame; `t`, `d`, `guild` and `message` point into the decoder that made it.
struct Frame {
  int op = -1;
  std::int64_t s = 0;                     // 0 when absent or null
  std::string_view t;                     // empty when absent or null
  const boost::json::value* d = nullptr;  // null when absent, or when `guild` or `message` holds the payload
  DecodedGuild* guild = nullptr;          // a GUILD_CREATE's payload, when decoded while parsing
  // A dispatched MESSAGE_CREATE's payload, when read while parsing: the record decode() makes of
  // it, without error (a payload that would give one comes as `d`).
  Message* message = nullptr;
};

// Whether a MESSAGE_CREATE's payload is read into its record while the frame is parsed (the
// gateway's reader, which wants only the record) or handed on as a tree like other events'.
enum class MessageReading { kAsTree, kWhileParsing };

// How large one frame may grow while it is decoded. Discord's largest frames, the GUILD_CREATEs
// of big guilds, are a few megabytes of text and record (100,000 channels: 27 MB of text, a
// 17 MB record); a frame past either bound is refused whole, so that a few compressed kilobytes
// cannot take the process's memory.
struct FrameLimits {
  std::size_t text = 64 * 1024 * 1024;    // the JSON text, after inflating a binary frame
  std::size_t parsed = 64 * 1024 * 1024;  // the parsed payload: its tree, or the guild's record
};

// Which step of decoding failed: the caller logs each with its own line. kIncomplete is no
// failure: a stream's message goes on in the next binary frame, so read on.
enum class FrameFailure { kUncompress, kDecode, kIncomplete };

struct FrameError {
  FrameFailure failure;
  std::string text;
};

// Owned by one reader at a time: a connection's reader coroutine, on the session's loop.
class FrameDecoder {
 public:
  // A binary frame is inflated and parsed in pieces of `piece_size` bytes. A decoder of a
  // stream's connection belongs to that connection alone: the next one starts a new stream.
  explicit FrameDecoder(std::size_t piece_size = Inflater::kDefaultPieceSize, FrameLimits limits = {},
                        GatewayCompression compression = GatewayCompression::kPayload,
                        MessageReading messages = MessageReading::kAsTree);
  ~FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  // A frame past one of the limits fails as kDecode with "frame text too large (over N bytes)"
  // or "frame too large when parsed (over N bytes)", and its memory is given back at once. In a
  // stream the whole of such a message is still decompressed (the stream must stay whole), and
  // its refusal comes with its last frame.
  std::expected<Frame, FrameError> decode(bool binary, std::string_view data);

  // A stream that failed to decompress (kUncompress), or whose message is no JSON at all, cannot
  // go on: every later frame of the connection is lost with it, so its reader should give the
  // connection up.
  bool broken() const { return broken_; }

  // The decoder keeps the memory of its latest frame for the next one, up to this much; after
  // a larger frame it starts the next one afresh.
  static constexpr std::size_t kKeptBetweenFrames = 16 * 1024 * 1024;

 private:
  struct Parser;  // the JSON parser and what it made of the latest frame
  // Binary frames of a zlib or zstd stream.
  std::expected<Frame, FrameError> decode_stream_part(std::string_view data);
  // After the last piece of a binary message's text: its size checked, the parse ended.
  std::expected<Frame, FrameError> end_binary(std::size_t text_size);
  // `text` is the whole frame's text, when it may have to be parsed again: a message's payload
  // that its reader gave up is parsed as a tree.
  std::expected<Frame, FrameError> end_frame(std::string_view text);
  void begin_frame();
  // Hands one inflated piece to the parser while the text is within its limit; false once the
  // message is given up.
  bool take_piece(std::string_view piece, std::size_t& text_size);
  // Lets go of the parser and all the memory it held.
  void start_afresh();

  const FrameLimits limits_;
  const GatewayCompression compression_;
  const MessageReading messages_;
  Inflater inflater_;
  std::unique_ptr<ZstdStream> zstd_;  // a zstd-stream connection's only
  std::string piece_;                 // one inflated piece at a time
  std::unique_ptr<Parser> parser_;
  // A stream's message spread over several frames: begun, and its text so far.
  bool in_message_ = false;
  std::size_t message_text_ = 0;
  std::string tail_;  // a zlib stream's last bytes so far, up to four
  // A binary frame's text so far, while its payload may be a message read as it is parsed.
  std::string text_;
  bool broken_ = false;
};

}  // namespace discord
