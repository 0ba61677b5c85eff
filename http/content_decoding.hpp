#pragma once
// Undoing a response's Content-Encoding as its body arrives: gzip, and deflate either
// zlib-wrapped (as RFC 9110 says) or raw (as some servers send it), through zlib. The decoded
// body is bounded, so a small compressed answer cannot inflate past what the caller allows.
//
// Executor: none; a decoder belongs to the one read it decodes.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace http {

// What a fetch asks for in Accept-Encoding: the codings a ContentDecoder undoes.
inline constexpr std::string_view kAcceptedEncodings = "gzip, deflate";

// curl's words for a body that does not decode or names a coding it cannot undo.
inline constexpr std::string_view kBadEncodingText = "Unrecognized or bad HTTP Content or Transfer-Encoding";

class ContentDecoder {
 public:
  enum class Fed { kOk, kBroken, kTooLarge };

  // For a Content-Encoding header's value: absent, empty or "identity" passes the body as it
  // is; "gzip" (or "x-gzip") and "deflate" inflate it. Fails with kBadEncodingText for any other
  // coding, and for more than one.
  static base::Result<ContentDecoder> for_encoding(std::string_view content_encoding);

  ContentDecoder(ContentDecoder&&) noexcept;
  ContentDecoder& operator=(ContentDecoder&&) noexcept;
  ~ContentDecoder();

  // Appends what `in`, the next piece of the body, decodes to onto `out`, which may hold at most
  // `max` bytes: kTooLarge as soon as it would hold more, kBroken when the piece does not
  // decode. Bytes after the end of a compressed stream are ignored, and a stream cut short
  // gives what it held.
  Fed feed(std::string_view in, std::string& out, std::size_t max);

 private:
  struct Inflater;
  enum class Coding { kIdentity, kGzip, kDeflate };
  explicit ContentDecoder(Coding coding);

  Coding coding_;
  std::string head_;                    // deflate: the first bytes, until they tell zlib from raw
  std::unique_ptr<Inflater> inflater_;  // made once the coding's framing is known
};

}  // namespace http
