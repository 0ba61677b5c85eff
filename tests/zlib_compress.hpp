#pragma once
// Compressed texts for tests: one zlib stream holding `text`, as the gateway sends a compressed
// frame (the frame decoder's and the gateway's tests, the gateway benchmark, the frame fuzz
// target), and a body deflated in any of zlib's wrappings (the HTTP content decoding tests).
//
// Executor: none; a pure function.

#include <zlib.h>

#include <string>
#include <string_view>

namespace fixtures {

inline std::string zlib_compress(std::string_view text, int level = Z_BEST_SPEED) {
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(),
            level);
  out.resize(size);
  return out;
}

// `text` deflated with `window_bits` as zlib takes them: 15 zlib-wrapped, -15 raw, 31 gzip.
inline std::string deflated(std::string_view text, int window_bits) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace fixtures
