#pragma once
// The start-up banner: a rabbit with the version beside its feet.

#include <string>
#include <string_view>

namespace tovrin {

inline constexpr std::string_view kVersion = "v0.1.0-alpha";

// The banner text with `version` left-justified in a field of 16 characters.
std::string banner(std::string_view version);

}  // namespace tovrin
