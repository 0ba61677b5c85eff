#pragma once
// Inflater: one zlib stream, reset for every message, owned by its decoder.

#include <cstddef>
#include <string>
#include <string_view>

#include <zlib.h>

#include "base/error.hpp"

namespace discord {

class Inflater {
 public:
  // Inflated text comes out in pieces of `piece_size` bytes (the last one shorter).
  explicit Inflater(std::size_t piece_size = kDefaultPieceSize);
  ~Inflater();

  static constexpr std::size_t kDefaultPieceSize = 32 * 1024;  // well inside the L2 cache
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates one whole zlib message piece by piece through `buffer` (kept for the next
  // message), handing each piece to `take` while it is still in the cache; `take` gives false
  // to stop there, which is no failure. Fails with zlib's text when `data` is not one complete
  // zlib stream; the pieces handed on before a failure are then no whole message.
  template <class Take>
  base::Result<> inflate_pieces(std::string_view data, std::string& buffer, Take take);

 private:
  // One step: fills `buffer` from the stream. kMore: a piece is ready and more follows; kEnd:
  // the last piece is ready.
  enum class Step { kMore, kEnd };
  base::Result<> start(std::string_view data);
  base::Result<Step> next(std::string& buffer, std::size_t& size);

  const std::size_t piece_size_;
  z_stream stream_{};
  bool ready_ = false;
};

template <class Take>
base::Result<> Inflater::inflate_pieces(std::string_view data, std::string& buffer, Take take) {
  if (auto started = start(data); !started) return started;
  for (;;) {
    std::size_t size = 0;
    auto step = next(buffer, size);
    if (!step) return std::unexpected(step.error());
    if (!take(std::string_view(buffer.data(), size))) return {};
    if (*step == Step::kEnd) return {};
  }
}

}  // namespace discord
