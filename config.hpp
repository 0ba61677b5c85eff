#pragma once
// The bot's configuration record and its JSON export to ./cfg/tovrin.cfg (never read back).
//
// Executor: Write() is awaited on the loop; the file's open, write and close run as one job on a
// thread of their own (base/blocking_write.hpp), never the console's writer, so a slow disk holds
// up no coroutine but the caller, and the console never waits for the file nor the file for it.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace tovrin {

struct Configuration {
  std::string LastChange;  // nothing assigns it yet

  // Writes the record to "./cfg/tovrin.cfg" (relative to the working directory, whose cfg
  // directory must exist), replacing the file's content. Failures are reported on standard
  // output and the write's error is returned. Never waits for ever: a file that cannot be opened
  // for writing at once (a named pipe without a reader: "open ./cfg/tovrin.cfg: no such device or
  // address") fails the open, and a job that has not ended within 5 s fails the write ("write
  // ./cfg/tovrin.cfg: timed out after 5s"; see base/blocking_write.hpp for the others). Called
  // only by the dump worker.
  boost::asio::awaitable<base::Result<>> Write() const;
};

// The program-wide record: empty from process start, never assigned.
extern Configuration Config;

// The file's content: one compact JSON object followed by a newline.
std::string encode(const Configuration& config);

}  // namespace tovrin
