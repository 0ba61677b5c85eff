#include "config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

#include "base/blocking_write.hpp"
#include "base/error.hpp"
#include "base/fd_write.hpp"
#include "base/json_quote.hpp"
#include "base/print.hpp"
#include "base/report.hpp"

namespace tovrin {

Configuration Config;

namespace {

constexpr const char* kPath = "./cfg/tovrin.cfg";
// How long a dump waits for the file system: a write that has not ended by then is reported as
// failed, and the next dump is not held up by it.
constexpr std::chrono::seconds kWriteLimit{5};

// "open ./cfg/tovrin.cfg: no such file or directory": the operation, the path, the reason.
std::string system_error(std::string_view operation, int error) {
  return std::string(operation) + " " + kPath + ": " + base::errno_text(error);
}

void report(std::string_view what, const base::Error& error) {
  base::print(base::LogLine::kReport, base::see_report(what, "config"));
  base::print(base::LogLine::kReport, error.text + "\n");
}

base::Result<> write_all(int fd, std::string_view data) {
  // A file that failed to open: the write has nothing to write to.
  if (fd < 0) return base::fail("invalid argument");
  if (int error = base::write_whole(fd, data)) return base::fail(system_error("write", error));
  return {};
}

// Opens, writes and closes the file, reporting each failure: one job, as it may block.
base::Result<> write_file(std::string_view content) {
  // 0666 so that the umask decides, as for any new file. O_NONBLOCK: a named pipe without a reader
  // fails the open at once (ENXIO) instead of waiting for one; the write itself then blocks as the
  // file's writes do, within the caller's limit.
  const int fd = ::open(kPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) report("Error opening config", base::Error{system_error("open", errno)});
  if (fd >= 0) (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Written even after a failed open, so the report shows the write failing too.
  base::Result<> result = write_all(fd, content);
  if (!result) report("Error writing config", result.error());
  if (fd >= 0) ::close(fd);
  return result;
}

}  // namespace

std::string encode(const Configuration& config) {
  return "{\"LastChange\":" + base::json_quote(config.LastChange) + "}\n";
}

boost::asio::awaitable<base::Result<>> Configuration::Write() const {
  // The job gets the encoding, not the record: it touches nothing of the loop's. Named, not a
  // temporary in the co_await: g++ 12 destroys such a temporary twice.
  auto job = [content = encode(*this)] { return write_file(content); };
  base::Result<base::Result<>> done = co_await base::blocking_write(std::move(job), kWriteLimit);
  if (done) co_return std::move(*done);
  // Given up on (or never started): said as a failed write, as the file's own failures are.
  base::Error error{std::string("write ") + kPath + ": " + done.error().text};
  report("Error writing config", error);
  co_return base::fail(std::move(error.text));
}

}  // namespace tovrin
