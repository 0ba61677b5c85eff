#pragma once
// ZstdStream: the zstd side of a zstd-stream connection, owned by its decoder: one
// decompression context for the whole connection, fed each binary frame in turn.
//
// Executor: none; it belongs to its decoder's reader.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

struct ZSTD_DCtx_s;

namespace discord {

class ZstdStream {
 public:
  // Decompressed text comes out in pieces of `piece_size` bytes (the last one shorter).
  explicit ZstdStream(std::size_t piece_size);
  ~ZstdStream();
  ZstdStream(const ZstdStream&) = delete;
  ZstdStream& operator=(const ZstdStream&) = delete;

  // The next part of the stream: all that `data` decompresses to, piece by piece through
  // `buffer`. After `take` gave false the rest is still decompressed, and dropped, so that the
  // stream goes on whole. Fails with zstd's text ("zstd stream could not be initialised" without
  // memory for it), after which the stream is of no more use.
  template <class Take>
  base::Result<> decompress_part(std::string_view data, std::string& buffer, Take take);

 private:
  struct Step {
    std::size_t size = 0;  // bytes of the piece now in `buffer`
    bool more = false;     // call again: input is left, or zstd holds more output
  };
  void input(std::string_view data);
  base::Result<Step> next(std::string& buffer);

  const std::size_t piece_size_;
  ZSTD_DCtx_s* context_;
  const char* in_ = nullptr;
  std::size_t in_size_ = 0;
  std::size_t in_pos_ = 0;
};

template <class Take>
base::Result<> ZstdStream::decompress_part(std::string_view data, std::string& buffer, Take take) {
  input(data);
  bool taking = true;
  for (;;) {
    auto step = next(buffer);
    if (!step) return std::unexpected(step.error());
    if (taking && step->size > 0) taking = take(std::string_view(buffer.data(), step->size));
    if (!step->more) return {};
  }
}

}  // namespace discord
