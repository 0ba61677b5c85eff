#include "http/content_decoding.hpp"

#include <zlib.h>

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "base/ascii.hpp"
#include "base/zlib_inflater.hpp"

namespace http {

namespace {

constexpr std::size_t kStep = 64 * 1024;  // how much output room one inflate call gets at most

std::string_view trimmed(std::string_view text) {
  const auto start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// Whether two bytes open a zlib stream (RFC 1950): deflate with a window of at most 32 KiB, and
// the check bits that make the pair a multiple of 31.
bool zlib_header(unsigned char first, unsigned char second) {
  return (first & 0x0f) == Z_DEFLATED && (first >> 4) <= 7 && ((first << 8) | second) % 31 == 0;
}

}  // namespace

// The body's inflater and whether its stream has ended.
struct ContentDecoder::Inflater {
  explicit Inflater(base::ZlibInflater::Wrapper wrapper) : zlib(wrapper) {}

  Fed feed(std::string_view in, std::string& out, std::size_t max) {
    zlib.input(in);
    while (!ended && zlib.input_left() > 0) {
      // One byte of room beyond `max`, so that a body one byte too long is seen to be.
      const std::size_t room = std::min(kStep, max + 1 - out.size());
      const std::size_t before = out.size();
      out.resize(before + room);
      auto inflated = zlib.inflate(std::span<char>(out.data() + before, room));
      if (!inflated) {
        out.resize(before);
        return Fed::kBroken;
      }
      out.resize(before + inflated->size);
      if (out.size() > max) return Fed::kTooLarge;
      if (inflated->ended) {
        ended = true;
      } else if (inflated->size < room && zlib.input_left() > 0) {
        return Fed::kBroken;  // room was left, yet zlib took no more: it cannot go on
      }
    }
    return Fed::kOk;
  }

  base::ZlibInflater zlib;
  bool ended = false;
};

base::Result<ContentDecoder> ContentDecoder::for_encoding(std::string_view content_encoding) {
  std::optional<Coding> coding;
  while (!content_encoding.empty()) {
    const auto comma = content_encoding.find(',');
    const std::string_view name = trimmed(content_encoding.substr(0, comma));
    content_encoding = comma == std::string_view::npos ? std::string_view() : content_encoding.substr(comma + 1);
    if (name.empty() || base::equal_ignoring_case(name, "identity")) continue;
    if (coding) return base::fail(std::string(kBadEncodingText));
    if (base::equal_ignoring_case(name, "gzip") || base::equal_ignoring_case(name, "x-gzip")) {
      coding = Coding::kGzip;
    } else if (base::equal_ignoring_case(name, "deflate")) {
      coding = Coding::kDeflate;
    } else {
      return base::fail(std::string(kBadEncodingText));
    }
  }
  return ContentDecoder(coding.value_or(Coding::kIdentity));
}

ContentDecoder::ContentDecoder(Coding coding) : coding_(coding) {
  if (coding_ == Coding::kGzip) inflater_ = std::make_unique<Inflater>(base::ZlibInflater::Wrapper::kGzip);
}

ContentDecoder::ContentDecoder(ContentDecoder&&) noexcept = default;
ContentDecoder& ContentDecoder::operator=(ContentDecoder&&) noexcept = default;
ContentDecoder::~ContentDecoder() = default;

ContentDecoder::Fed ContentDecoder::feed(std::string_view in, std::string& out, std::size_t max) {
  if (coding_ == Coding::kIdentity) {
    if (in.size() > max - std::min(max, out.size())) return Fed::kTooLarge;
    out.append(in);
    return Fed::kOk;
  }
  if (!inflater_) {
    // Deflate: its first two bytes say whether a zlib wrapper comes first.
    head_.append(in);
    if (head_.size() < 2) return Fed::kOk;
    const bool wrapped = zlib_header(static_cast<unsigned char>(head_[0]), static_cast<unsigned char>(head_[1]));
    inflater_ =
        std::make_unique<Inflater>(wrapped ? base::ZlibInflater::Wrapper::kZlib : base::ZlibInflater::Wrapper::kRaw);
    return inflater_->feed(std::exchange(head_, {}), out, max);
  }
  return inflater_->feed(in, out, max);
}

}  // namespace http
