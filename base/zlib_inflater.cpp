/*
 * Drives one z_stream through zlib's calls. The constructor opens it and records whether that
 * worked, input() points it at the caller's bytes without copying them, and each inflate() goes on
 * from where the last one stopped.
 */
#include "base/zlib_inflater.hpp"

namespace base {

namespace {

std::string zlib_text(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return stream.msg;
  return zError(code);
}

int window_bits(ZlibInflater::Wrapper wrapper) {
  switch (wrapper) {
    case ZlibInflater::Wrapper::kGzip: return 16 + MAX_WBITS;  // 16 added: gzip's wrapper, not zlib's
    // A negative count tells zlib to expect no header and no trailing checksum.
    case ZlibInflater::Wrapper::kRaw: return -MAX_WBITS;
    case ZlibInflater::Wrapper::kZlib: break;
  }
  return MAX_WBITS;
}

}  // namespace

ZlibInflater::ZlibInflater(Wrapper wrapper) { ready_ = inflateInit2(&stream_, window_bits(wrapper)) == Z_OK; }

ZlibInflater::~ZlibInflater() {
  // A stream that never opened has no zlib state to release.
  if (ready_) inflateEnd(&stream_);
}

Result<> ZlibInflater::reset() {
  if (!ready_) return fail("zlib stream could not be initialised");
  if (inflateReset(&stream_) != Z_OK) return fail(zlib_text(stream_, Z_STREAM_ERROR));
  return {};
}

void ZlibInflater::input(std::string_view data) {
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream_.avail_in = static_cast<uInt>(data.size());
}

Result<ZlibInflater::Inflated> ZlibInflater::inflate(std::span<char> out) {
  if (!ready_) return fail("zlib stream could not be initialised");
  stream_.next_out = reinterpret_cast<Bytef*>(out.data());
  stream_.avail_out = static_cast<uInt>(out.size());
  const int code = ::inflate(&stream_, Z_SYNC_FLUSH);
  // avail_out counts down the free room: a 100-byte `out` with 30 left gives 70.
  const std::size_t size = out.size() - stream_.avail_out;
  if (code == Z_STREAM_END) return Inflated{size, true};
  // Z_BUF_ERROR only means that no progress was possible, for lack of input or of room; the stream
  // can still go on.
  if (code == Z_OK || code == Z_BUF_ERROR) return Inflated{size, false};
  return fail(zlib_text(stream_, code));
}

}  // namespace base
