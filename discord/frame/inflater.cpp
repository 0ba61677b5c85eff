#include "discord/frame/inflater.hpp"

namespace discord {

namespace {

std::string zlib_text(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return stream.msg;
  return zError(code);
}

}  // namespace

Inflater::Inflater(std::size_t piece_size) : piece_size_(piece_size > 0 ? piece_size : 1) {
  ready_ = inflateInit(&stream_) == Z_OK;
}

Inflater::~Inflater() {
  if (ready_) inflateEnd(&stream_);
}

base::Result<> Inflater::start(std::string_view data) {
  if (!ready_) return base::fail("zlib stream could not be initialised");
  if (inflateReset(&stream_) != Z_OK) return base::fail(zlib_text(stream_, Z_STREAM_ERROR));
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream_.avail_in = static_cast<uInt>(data.size());
  return {};
}

base::Result<Inflater::Step> Inflater::next(std::string& buffer, std::size_t& size) {
  if (buffer.size() < piece_size_) buffer.resize(piece_size_);
  stream_.next_out = reinterpret_cast<Bytef*>(buffer.data());
  stream_.avail_out = static_cast<uInt>(piece_size_);
  const int code = ::inflate(&stream_, Z_NO_FLUSH);
  size = piece_size_ - stream_.avail_out;
  if (code == Z_STREAM_END) return Step::kEnd;
  if (code == Z_OK || (code == Z_BUF_ERROR && stream_.avail_out == 0)) {
    if (stream_.avail_out == 0) return Step::kMore;
    if (stream_.avail_in == 0) return base::fail("unexpected EOF");
    return Step::kMore;
  }
  if (code == Z_BUF_ERROR) return base::fail("unexpected EOF");
  return base::fail(zlib_text(stream_, code));
}

}  // namespace discord
