#pragma once
// Running an external program and collecting its standard output.

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace base {

struct RunOutput {
  std::string output;          // standard output, whole; what came before a failure, too
  std::optional<Error> error;  // none when the program ran and exited with status 0
};

// Runs `name` (looked up in PATH unless it holds a slash) with argv[0] = name followed by `args`,
// no shell; standard input and standard error on /dev/null, environment and working directory
// inherited. Waits forever for the program to end. Safe to call from several threads at once.
// Error texts: `exec: "NAME": executable file not found in $PATH`, "fork/exec PATH: REASON",
// "exit status N", "signal: NAME", "read |0: REASON".
RunOutput run_program(const std::string& name, const std::vector<std::string>& args);

}  // namespace base
