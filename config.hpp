#pragma once
// The bot's configuration record and its JSON export to ./cfg/tovrin.cfg (never read back).
//
// Executor: Write() is awaited on the loop; the file's open, write and close run as one job on the
// process's writer thread (base/blocking_write.hpp), so a slow disk holds up no coroutine but the
// caller.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace tovrin {

struct Configuration {
  std::string LastChange;  // nothing assigns it yet

  // Writes the record to "./cfg/tovrin.cfg" (relative to the working directory, whose cfg
  // directory must exist), replacing the file's content. Failures are reported on standard
  // output and the write's error is returned. Called only by the dump worker.
  boost::asio::awaitable<base::Result<>> Write() const;
};

// The program-wide record: empty from process start, never assigned.
extern Configuration Config;

// The file's content: one compact JSON object followed by a newline.
std::string encode(const Configuration& config);

}  // namespace tovrin
