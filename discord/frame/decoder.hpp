#pragma once
// Gateway frames: a text message holds JSON, a binary message holds zlib-compressed JSON.
// Each is an object {"op", "s", "t", "d"}. The decoder keeps its buffers between frames, so a
// decoded frame lives only until the next decode. A GUILD_CREATE's payload, often megabytes of
// channels, is decoded into its record while it is parsed, when "t" comes before "d" (as
// Discord sends it); every other payload is handed on as a parsed tree.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/error.hpp"
#include "discord/frame/inflater.hpp"
#include "discord/records/types.hpp"

namespace discord {

// A GUILD_CREATE payload decoded as it was parsed: the record as far as it decoded, and the
// first error, as decode(json, Guild&) would give them.
struct DecodedGuild {
  Guild guild;
  base::Result<> decoded;
};

// One decoded frame; `t`, `d` and `guild` point into the decoder that made it.
struct Frame {
  int op = -1;
  std::int64_t s = 0;                     // 0 when absent or null
  std::string_view t;                     // empty when absent or null
  const boost::json::value* d = nullptr;  // null when absent, or when `guild` holds the payload
  DecodedGuild* guild = nullptr;          // a GUILD_CREATE's payload, when decoded while parsing
};

// How large one frame may grow while it is decoded. Discord's largest frames, the GUILD_CREATEs
// of big guilds, are a few megabytes of text and record (100,000 channels: 27 MB of text, a
// 17 MB record); a frame past either bound is refused whole, so that a few compressed kilobytes
// cannot take the process's memory.
struct FrameLimits {
  std::size_t text = 64 * 1024 * 1024;    // the JSON text, after inflating a binary frame
  std::size_t parsed = 64 * 1024 * 1024;  // the parsed payload: its tree, or the guild's record
};

// Which step of decoding failed: the caller logs each with its own line.
enum class FrameFailure { kUncompress, kDecode };

struct FrameError {
  FrameFailure failure;
  std::string text;
};

// Owned by one reader at a time: a connection's reader coroutine, on the session's loop.
class FrameDecoder {
 public:
  // A binary frame is inflated and parsed in pieces of `piece_size` bytes.
  explicit FrameDecoder(std::size_t piece_size = Inflater::kDefaultPieceSize, FrameLimits limits = {});
  ~FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  // A frame past one of the limits fails as kDecode with "frame text too large (over N bytes)"
  // or "frame too large when parsed (over N bytes)", and its memory is given back at once.
  std::expected<Frame, FrameError> decode(bool binary, std::string_view data);

  // The decoder keeps the memory of its latest frame for the next one, up to this much; after
  // a larger frame it starts the next one afresh.
  static constexpr std::size_t kKeptBetweenFrames = 16 * 1024 * 1024;

 private:
  struct Parser;  // the JSON parser and what it made of the latest frame
  std::expected<Frame, FrameError> end_frame();
  // Lets go of the parser and all the memory it held.
  void start_afresh();

  const FrameLimits limits_;
  Inflater inflater_;
  std::string piece_;  // one inflated piece at a time
  std::unique_ptr<Parser> parser_;
};

}  // namespace discord
