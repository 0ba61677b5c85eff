#pragma once
// Inflater: the zlib side of a connection's frames, owned by its decoder: either one whole zlib
// stream per message (reset between them, keeping its memory) or one stream for the connection,
// inflated part by part as its frames come.
//
// Executor: none; it belongs to its decoder's reader.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/zlib_inflater.hpp"

namespace discord {

class Inflater {
 public:
  // Inflated text comes out in pieces of `piece_size` bytes (the last one shorter).
  explicit Inflater(std::size_t piece_size = kDefaultPieceSize);

  static constexpr std::size_t kDefaultPieceSize = 32 * 1024;  // well inside the L2 cache

  // Inflates one whole zlib message piece by piece through `buffer` (kept for the next
  // message), handing each piece to `take` while it is still in the cache; `take` gives false
  // to stop there, which is no failure. Fails with zlib's text when `data` is not one complete
  // zlib stream ("unexpected EOF" when it stops short); the pieces handed on before a failure
  // are then no whole message.
  template <class Take>
  base::Result<> inflate_pieces(std::string_view data, std::string& buffer, Take take);

  // The next part of the connection's one stream: all that `data` inflates to, piece by piece.
  // After `take` gave false the rest of the part is still inflated, and dropped, so that the
  // stream goes on whole. Fails with zlib's text, after which the stream is of no more use.
  template <class Take>
  base::Result<> inflate_stream_part(std::string_view data, std::string& buffer, Take take);

 private:
  // The next piece into `buffer`.
  base::Result<base::ZlibInflater::Inflated> next(std::string& buffer);

  const std::size_t piece_size_;
  base::ZlibInflater zlib_;
};

template <class Take>
base::Result<> Inflater::inflate_pieces(std::string_view data, std::string& buffer, Take take) {
  if (auto reset = zlib_.reset(); !reset) return reset;
  zlib_.input(data);
  for (;;) {
    auto piece = next(buffer);
    if (!piece) return std::unexpected(piece.error());
    if (!take(std::string_view(buffer.data(), piece->size))) return {};
    if (piece->ended) return {};
    if (piece->size < piece_size_ && zlib_.input_left() == 0) return base::fail("unexpected EOF");
  }
}

template <class Take>
base::Result<> Inflater::inflate_stream_part(std::string_view data, std::string& buffer, Take take) {
  zlib_.input(data);
  bool taking = true;
  for (;;) {
    auto piece = next(buffer);
    if (!piece) return std::unexpected(piece.error());
    if (taking && piece->size > 0) taking = take(std::string_view(buffer.data(), piece->size));
    // A server that ends its stream starts a new one in the same connection.
    if (piece->ended) {
      if (auto reset = zlib_.reset(); !reset) return reset;
      if (zlib_.input_left() == 0) return {};
      continue;
    }
    if (piece->size < piece_size_) return {};  // the part is used up
  }
}

}  // namespace discord
