#pragma once
// A setting that switches something on or off (DG_APP_COMMANDS, DG_MESSAGE_CONTENT): unset, empty
// or "on" is on, "off" is off, nothing else (no blanks, no other case).
//
// Executor: a pure function, for any thread.
//
// Error text: want on or off, got "<text>" (quoted as base::quote does).

#include "base/error.hpp"

namespace base {

Result<bool> parse_on_off(const char* text);

}  // namespace base
