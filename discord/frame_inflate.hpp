#pragma once
// Inflater: one zlib stream, reset for every message, owned by its decoder.

#include <string>
#include <string_view>

#include <zlib.h>

#include "base/error.hpp"

namespace discord {

class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates one whole zlib message into `out` (its capacity is kept for the next one).
  // Fails with zlib's text when `data` is not one complete zlib stream.
  base::Result<> inflate(std::string_view data, std::string& out);

 private:
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace discord
