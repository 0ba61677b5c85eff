#pragma once
// The text that names an exception which escaped a piece of work nobody awaits (a coroutine
// spawned on a loop), for the one line that reports it.
//
// Executor: none; a pure function, callable from any thread.

#include <exception>
#include <string>

namespace base {

// The exception's what() when it is a std::exception, else "unknown exception"; the empty text
// for a null pointer.
std::string exception_text(std::exception_ptr escaped);

}  // namespace base
