#pragma once
// Command-line flags: string flags written -name value, -name=value or with two dashes.
// Parsing stops at the first argument that is not a flag; a lone "--" ends the flags.

#include <map>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace base {

// The text of the failure that parse returns for -h, -help or --help when those are not defined.
inline constexpr const char* kHelpRequested = "flag: help requested";

class FlagSet {
 public:
  explicit FlagSet(std::string program_name);

  // Defines the string flag `name`, writing into *target (set to `default_value` at once).
  // `target` must outlive every parse. Defining a name twice ends the process (a programming error).
  void string_var(std::string* target, std::string name, std::string default_value, std::string usage);

  // Parses the arguments after the program name. Flags parsed before a failure keep their values.
  // Failure texts: "flag provided but not defined: -NAME", "flag needs an argument: -NAME",
  // "bad flag syntax: ARG", or kHelpRequested.
  Result<> parse(const std::vector<std::string>& args);
  // Whether the last parse failed because help was requested.
  bool help_requested() const { return help_requested_; }
  // The arguments left after the flags: the first non-flag and everything after it.
  const std::vector<std::string>& args() const { return rest_; }

  // "Usage of NAME:\n", then each flag in name order: "  -t string\n    \tUSAGE\n", with
  // ` (default "x")` after the usage when the default is not empty.
  std::string usage() const;

 private:
  struct Flag {
    std::string* target;
    std::string default_value;
    std::string usage;
  };

  std::string program_name_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> rest_;
  bool help_requested_ = false;
};

// The name this process was invoked by (its argv[0]), usable before main has its arguments.
std::string invocation_name();

// Parses argv[1..argc) into `flags`. On failure writes the failure's text (unless help was
// requested) and the usage listing to standard error, without a log prefix, and ends the process
// with status 2.
void parse_command_line(FlagSet& flags, int argc, char** argv);

}  // namespace base
