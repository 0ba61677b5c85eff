#pragma once
// One zlib stream holding `text`, as the gateway sends a compressed frame: for the frame decoder's
// and the gateway's tests, the gateway benchmark and the frame fuzz target.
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

}  // namespace fixtures
