#include "discord/frame_inflate.hpp"

namespace discord {

namespace {

std::string zlib_text(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return stream.msg;
  return zError(code);
}

}  // namespace

Inflater::Inflater() { ready_ = inflateInit(&stream_) == Z_OK; }

Inflater::~Inflater() {
  if (ready_) inflateEnd(&stream_);
}

base::Result<> Inflater::inflate(std::string_view data, std::string& out) {
  if (!ready_) return base::fail("zlib stream could not be initialised");
  if (inflateReset(&stream_) != Z_OK) return base::fail(zlib_text(stream_, Z_STREAM_ERROR));
  out.clear();
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream_.avail_in = static_cast<uInt>(data.size());
  std::size_t used = 0;
  if (out.capacity() < data.size() * 4) out.reserve(data.size() * 4);
  for (;;) {
    if (used == out.size()) out.resize(std::max<std::size_t>(out.capacity(), used + 4096));
    stream_.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    stream_.avail_out = static_cast<uInt>(out.size() - used);
    int code = ::inflate(&stream_, Z_NO_FLUSH);
    used = out.size() - stream_.avail_out;
    if (code == Z_STREAM_END) break;
    if (code == Z_BUF_ERROR && stream_.avail_in == 0) {
      out.resize(used);
      return base::fail("unexpected EOF");
    }
    if (code != Z_OK && code != Z_BUF_ERROR) {
      out.resize(used);
      return base::fail(zlib_text(stream_, code));
    }
    if (stream_.avail_out != 0 && stream_.avail_in == 0) {
      out.resize(used);
      return base::fail("unexpected EOF");
    }
  }
  out.resize(used);
  return {};
}

}  // namespace discord
