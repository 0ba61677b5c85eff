#pragma once
// Polling from a test's thread for what another thread (a loop, a child process) will make true:
// every millisecond, up to a limit of real time that only a broken program reaches.
//
// Executor: the test's own thread, which it blocks while it polls; never call it on a loop that
// `done` waits for.

#include <chrono>
#include <functional>
#include <thread>

namespace fixtures {

// True as soon as `done` holds; false when it still does not after `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto given_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > given_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace fixtures
