#pragma once
// The start-up banner: a rabbit with the version beside its feet.

#include <string>
#include <string_view>

#include "tovrin/version.hpp"

namespace tovrin {

inline constexpr std::string_view kVersion = "v" TOVRIN_VERSION TOVRIN_VERSION_SUFFIX;

// The banner text with `version` left-justified in a field of 16 characters.
std::string banner(std::string_view version);

}  // namespace tovrin
