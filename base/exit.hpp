#pragma once
// Ending the process at once, wherever the other threads are.
//
// Executor: any thread; the caller waits at most kConsoleWait for the console.

#include <chrono>

namespace base {

// How long the end waits for console output still queued: a reader that keeps up gets all of
// it, one that stalls does not hold the process.
inline constexpr std::chrono::milliseconds kConsoleWait{1000};

// Flushes C stdio and the standard C++ streams, waits for the console queues to be written (at
// most kConsoleWait), then ends the process with `status` through _exit: no static destructors
// or exit handlers run, so none can race threads still running.
[[noreturn]] void exit_now(int status);

}  // namespace base
