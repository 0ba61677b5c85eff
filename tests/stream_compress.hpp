#pragma once
// A gateway's compressors for tests: one zlib or zstd stream for a whole connection, each
// message flushed as the gateway flushes it (zlib's sync flush, zstd's block flush). The frame
// decoder's tests and the frame fuzz target use them.
//
// Executor: none; each compressor belongs to its test.

#include <zlib.h>
#include <zstd.h>

#include <string>
#include <string_view>

namespace fixtures {

class ZlibStream {
 public:
  ZlibStream() { deflateInit(&stream_, Z_BEST_SPEED); }
  ~ZlibStream() { deflateEnd(&stream_); }
  ZlibStream(const ZlibStream&) = delete;
  ZlibStream& operator=(const ZlibStream&) = delete;

  // The stream's next message, ending in 00 00 FF FF.
  std::string message(std::string_view text) {
    std::string out(deflateBound(&stream_, text.size()) + 16, '\0');
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream_.avail_in = static_cast<uInt>(text.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(out.size());
    deflate(&stream_, Z_SYNC_FLUSH);
    out.resize(out.size() - stream_.avail_out);
    return out;
  }

 private:
  z_stream stream_{};
};

class ZstdStream {
 public:
  ZstdStream() : context_(ZSTD_createCCtx()) {}
  ~ZstdStream() { ZSTD_freeCCtx(context_); }
  ZstdStream(const ZstdStream&) = delete;
  ZstdStream& operator=(const ZstdStream&) = delete;

  // The stream's next message, flushed.
  std::string message(std::string_view text) {
    std::string out(ZSTD_compressBound(text.size()) + 64, '\0');
    ZSTD_inBuffer in{text.data(), text.size(), 0};
    ZSTD_outBuffer to{out.data(), out.size(), 0};
    while (ZSTD_compressStream2(context_, &to, &in, ZSTD_e_flush) > 0) {
    }
    out.resize(to.pos);
    return out;
  }

 private:
  ZSTD_CCtx* context_;
};

}  // namespace fixtures
