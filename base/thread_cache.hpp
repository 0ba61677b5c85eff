#pragma once
// ThreadCache: runs each task at once on a thread of its own. A thread that has finished its task
// parks for a while, and the next task goes to the parked thread that finished last (its stack
// is still warm), or to a new thread when none is parked; no task ever waits behind another.
// Parked threads end after `idle_time`. Threads are made with an explicit small stack.
//
// Threads: the cache owns none of its threads' lifetimes beyond their idle wait; a task still
// running when the cache is destroyed finishes on its own, and its thread ends afterwards.
// Lock: one mutex guards the list of parked threads; it is held only to take or add one.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "base/error.hpp"

namespace base {

class ThreadCache {
 public:
  using Task = std::function<void()>;

  struct Options {
    std::size_t stack_size = 256 * 1024;
    std::chrono::milliseconds idle_time{5000};
    const char* name = "worker";  // the threads' name, as ps and top show it (15 bytes at most)
  };

  ThreadCache();
  explicit ThreadCache(Options options);
  ~ThreadCache();  // ends the parked threads; running tasks go on
  ThreadCache(const ThreadCache&) = delete;
  ThreadCache& operator=(const ThreadCache&) = delete;

  // Starts `task` on a parked or a new thread. Fails with "cannot start a thread, TEXT" (the
  // system's reason) when no thread can be made; the task is then dropped.
  Result<> run(Task task);

  // Threads parked right now (for tests and benchmarks).
  std::size_t parked() const;

  struct Shared;  // kept alive by the cache and by each of its threads

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace base
