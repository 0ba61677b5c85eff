#pragma once
// Re-executing the program in the same process (same PID, same arguments, same environment),
// with a payload for the next image that never touches a disk: a sealed memfd inherited through
// the exec, named by the environment variable kHandoverVariable. The next image takes it back
// before it starts any thread (take_inherited_payload).
//
// Executor: exec_self on any one thread (the others end with the exec); the calling thread's
// signal mask goes on into the next image. take_inherited_payload at start-up, on main, before
// any other thread exists (it unsets the variable).
//
// Error texts: "memfd_create: <reason>", "writing the hand-over: <reason>", "sealing the
// hand-over: <reason>", "exec <path>: <reason>"; and from take_inherited_payload "bad <variable>
// <text>", "descriptor <n> is no sealed memfd", "hand-over of <n> bytes is too large", "reading
// the hand-over: <reason>".

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base {

inline constexpr const char* kHandoverVariable = "TOVRIN_HANDOVER_FD";

// Puts `payload` in a memfd sealed against any change, marks every other descriptor from 3 on
// close-on-exec (connections of this image end with it), blocks `held_signals` in the calling
// thread so that one arriving while the next image starts stays pending instead of taking its
// default action, and executes the program file again: the file the running image was loaded
// from, at its path (after an upgrade replaced it, the new file there), else /proc/self/exe.
// Returns only when that failed, with the signals unblocked again.
Error exec_self(char* const* argv, std::string_view payload, std::initializer_list<int> held_signals);

// The payload a previous image left, read whole and its descriptor closed: none when the
// variable is unset; an error when it names no sealed memfd or the payload is over `limit`.
std::optional<Result<std::string>> take_inherited_payload(std::size_t limit);

}  // namespace base
