#pragma once
// Running an external program and collecting its standard output.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace base {

struct RunOutput {
  std::string output;          // standard output, whole; what came before a failure, too
  std::optional<Error> error;  // none when the program ran and exited with status 0
};

// Runs `name` (looked up in PATH unless it holds a slash) with argv[0] = name followed by `args`,
// no shell; standard input and standard error on /dev/null, environment and working directory
// inherited. Waits forever for the program to end, suspended: the output is read through a
// descriptor on `ex`'s loop and the end is awaited on the child's pidfd (Linux 5.3 or later), so
// no thread waits and each run in progress holds two descriptors. The coroutine runs on `ex`;
// runs on several loops or threads at once are safe.
// Error texts: `exec: "NAME": executable file not found in $PATH`, "fork/exec PATH: REASON",
// "exit status N", "signal: NAME", "read |0: REASON", "pidfd_open: REASON" (the program is then
// killed and its output dropped).
boost::asio::awaitable<RunOutput> run_program_async(boost::asio::any_io_executor ex, std::string name,
                                                    std::vector<std::string> args);

}  // namespace base
