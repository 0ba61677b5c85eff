#include "discord/frame/zstd_stream.hpp"

#include <zstd.h>

namespace discord {

namespace {

constexpr int kWindowLogMax = 24;

}  // namespace

ZstdStream::ZstdStream(std::size_t piece_size)
    : piece_size_(piece_size > 0 ? piece_size : 1), context_(ZSTD_createDCtx()) {
  // A stream may ask for a window of up to this many bytes (16 MiB), which the context then
  // holds for the connection's life; one that asks for more is refused rather than obeyed.
  if (context_ != nullptr) ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, kWindowLogMax);
}

ZstdStream::~ZstdStream() { ZSTD_freeDCtx(context_); }

void ZstdStream::input(std::string_view data) {
  in_ = data.data();
  in_size_ = data.size();
  in_pos_ = 0;
}

base::Result<ZstdStream::Step> ZstdStream::next(std::string& buffer) {
  if (context_ == nullptr) return base::fail("zstd stream could not be initialised");
  if (buffer.size() < piece_size_) buffer.resize(piece_size_);
  ZSTD_inBuffer in{in_, in_size_, in_pos_};
  ZSTD_outBuffer out{buffer.data(), piece_size_, 0};
  const std::size_t code = ZSTD_decompressStream(context_, &out, &in);
  in_pos_ = in.pos;
  if (ZSTD_isError(code)) return base::fail(ZSTD_getErrorName(code));
  // A full piece may leave more inside zstd even when the input is used up.
  return Step{out.pos, in.pos < in.size || out.pos == out.size};
}

}  // namespace discord
