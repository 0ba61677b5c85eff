#include "discord/frame_inflate.hpp"

#include <algorithm>

namespace discord {

namespace {

constexpr std::size_t kFirstOutput = 64 * 1024;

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
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream_.avail_in = static_cast<uInt>(data.size());
  std::size_t used = 0;
  int code = Z_OK;
  // Inflates straight into the string's spare room, which is never filled with zeros first.
  auto fill = [&](char* bytes, std::size_t size) {
    stream_.next_out = reinterpret_cast<Bytef*>(bytes + used);
    stream_.avail_out = static_cast<uInt>(size - used);
    code = ::inflate(&stream_, Z_NO_FLUSH);
    used = size - stream_.avail_out;
    return used;
  };
  out.clear();
  for (;;) {
    std::size_t room = std::max({out.capacity(), kFirstOutput, used * 2});
    out.resize_and_overwrite(room, fill);
    if (code == Z_STREAM_END) return {};
    if (code == Z_OK || (code == Z_BUF_ERROR && stream_.avail_out == 0)) {
      if (stream_.avail_out == 0) continue;  // out of room: grow and go on
      if (stream_.avail_in == 0) return base::fail("unexpected EOF");
      continue;
    }
    if (code == Z_BUF_ERROR) return base::fail("unexpected EOF");
    return base::fail(zlib_text(stream_, code));
  }
}

}  // namespace discord
