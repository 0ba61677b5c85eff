#pragma once
// The texts of a record's decode failures, shared by the decoders that read a parsed tree and
// the one that reads the parser's events.

#include <string_view>

#include "base/error.hpp"

namespace discord {

// `got` names the JSON kind that arrived: "null", "bool", "number", "string", "array", "object".
base::Result<> wrong_member(std::string_view record, std::string_view member, std::string_view want,
                            std::string_view got);
base::Result<> wrong_record(std::string_view record, std::string_view got);

}  // namespace discord
