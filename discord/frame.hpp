#pragma once
// Gateway frames: a text message holds JSON, a binary message holds zlib-compressed JSON.
// Each is an object {"op", "s", "t", "d"}. The decoder keeps its buffers between frames, so a
// decoded frame lives only until the next decode.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/parser.hpp>
#include <boost/json/value.hpp>

#include "base/error.hpp"
#include "discord/frame_arena.hpp"
#include "discord/frame_inflate.hpp"

namespace discord {

// One decoded frame; `t` and `d` point into the decoder that made it.
struct Frame {
  int op = -1;
  std::int64_t s = 0;  // 0 when absent or null
  std::string_view t;  // empty when absent or null
  const boost::json::value* d = nullptr;
};

// Which step of decoding failed: the caller logs each with its own line.
enum class FrameFailure { kUncompress, kDecode };

struct FrameError {
  FrameFailure failure;
  std::string text;
};

// Owned by one reading thread at a time.
class FrameDecoder {
 public:
  FrameDecoder();

  std::expected<Frame, FrameError> decode(bool binary, std::string_view data);

 private:
  std::expected<Frame, FrameError> parse(std::string_view json);

  Inflater inflater_;
  std::string inflated_;
  // The parsed tree of the latest frame lives in `arena_`, released all at once per frame.
  FrameArena arena_;
  std::optional<boost::json::value> root_;  // optional: a value's assignment would keep its old arena
  boost::json::parser parser_;
};

}  // namespace discord
