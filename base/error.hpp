#pragma once
// Errors as values: a failed operation returns an Error whose text callers print verbatim.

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

}  // namespace base
