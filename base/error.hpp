#pragma once
// Errors as values: a failed operation returns an Error whose text callers print verbatim.
//
// Executor: none; values and pure functions that any thread may use.

#include <expected>
#include <string>
#include <utility>

namespace base {

struct Error {
  std::string text;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error{std::move(text)}); }

// The system's description of an errno value or a signal, starting in lower case like every
// other error text ("no such file or directory", "killed"); "errno N" or "signal N" when the
// system has none.
std::string errno_text(int err);
std::string signal_text(int sig);

}  // namespace base
