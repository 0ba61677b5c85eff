#pragma once
// ZlibInflater: the owner of one zlib inflate stream, for every reader of deflated data (the
// gateway's frames, HTTP bodies). Callers bound what they take out of it; it bounds nothing.
//
// Executor: none; an inflater belongs to the one reader that feeds it.

#include <cstddef>
#include <span>
#include <string_view>

#include <zlib.h>

#include "base/error.hpp"

namespace base {

class ZlibInflater {
 public:
  // The stream's wrapper: zlib's (RFC 1950), gzip's (RFC 1952) or none (raw deflate).
  enum class Wrapper { kZlib, kGzip, kRaw };

  explicit ZlibInflater(Wrapper wrapper = Wrapper::kZlib);
  ~ZlibInflater();
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;

  // Starts a new stream, keeping the memory of the last one (its window above all).
  Result<> reset();
  // What the next inflate() calls read; `data` must outlive them.
  void input(std::string_view data);
  std::size_t input_left() const { return stream_.avail_in; }

  struct Inflated {
    std::size_t size = 0;  // bytes written to the front of `out`
    bool ended = false;    // the stream's end came
  };
  // Inflates as much of the input as fits in `out`. Fewer bytes than `out` holds, without the
  // end, means the input is used up (or zlib needs more of it to go on): no failure. Fails with
  // zlib's text for data that is no deflate stream ("zlib stream could not be initialised" when
  // zlib had no memory for it).
  Result<Inflated> inflate(std::span<char> out);

 private:
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace base
