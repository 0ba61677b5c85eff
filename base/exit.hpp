#pragma once
// Ending the process at once, wherever the other threads are.

namespace base {

// Flushes C stdio and the standard C++ streams, then ends the process with `status` through
// _exit: no static destructors or exit handlers run, so none can race threads still running.
[[noreturn]] void exit_now(int status);

}  // namespace base
