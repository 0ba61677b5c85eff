#include "base/flags.hpp"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/exit.hpp"
#include "base/print.hpp"
#include "base/quote.hpp"

namespace base {

namespace {

// A usage text may name the flag's value in back quotes ("a `file` to read"): that word replaces
// "string" in the listing, and the quotes are dropped from the usage.
std::pair<std::string, std::string> value_name_and_usage(const std::string& usage) {
  std::size_t open = usage.find('`');
  if (open != std::string::npos) {
    std::size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      return {name, usage.substr(0, open) + name + usage.substr(close + 1)};
    }
  }
  return {"string", usage};
}

}  // namespace

FlagSet::FlagSet(std::string program_name) : program_name_(std::move(program_name)) {}

void FlagSet::string_var(std::string* target, std::string name, std::string default_value, std::string usage) {
  if (flags_.contains(name)) {
    print_stderr(program_name_ + " flag redefined: " + name + "\n");
    std::abort();
  }
  *target = default_value;
  flags_.emplace(std::move(name), Flag{target, std::move(default_value), std::move(usage)});
}

Result<> FlagSet::parse(const std::vector<std::string>& args) {
  help_requested_ = false;
  std::size_t i = 0;
  auto finish = [&](Result<> result) {
    rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return result;
  };
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // a non-flag, "-" included, ends the flags
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return finish(fail("bad flag syntax: " + arg));
    ++i;

    bool has_value = false;
    std::string value;
    if (std::size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }

    auto flag = flags_.find(name);
    if (flag == flags_.end()) {
      if (name == "help" || name == "h") {
        help_requested_ = true;
        return finish(fail(kHelpRequested));
      }
      return finish(fail("flag provided but not defined: -" + name));
    }
    // A string flag takes the next argument whatever it looks like.
    if (!has_value && i < args.size()) {
      value = args[i++];
      has_value = true;
    }
    if (!has_value) return finish(fail("flag needs an argument: -" + name));
    *flag->second.target = value;
  }
  return finish({});
}

std::string FlagSet::usage() const {
  std::string out = "Usage of " + program_name_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    auto [value_name, usage] = value_name_and_usage(flag.usage);
    std::string line = "  -" + name;
    if (!value_name.empty()) line += " " + value_name;
    // A short first line keeps the usage beside it; otherwise it goes on the next line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : usage) {
      if (c == '\n')
        line += "\n    \t";
      else
        line += c;
    }
    if (!flag.default_value.empty()) line += " (default " + quote(flag.default_value) + ")";
    out += line + "\n";
  }
  return out;
}

std::string invocation_name() { return program_invocation_name; }

void parse_command_line(FlagSet& flags, int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  Result<> parsed = flags.parse(args);
  if (parsed) return;
  std::string text = flags.help_requested() ? "" : parsed.error().text + "\n";
  print_stderr(text + flags.usage());
  exit_now(2);
}

}  // namespace base
