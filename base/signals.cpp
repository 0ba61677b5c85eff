#include "base/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.hpp"

namespace base {

namespace {

// The handler may only write(2): it passes the signal's number through this pipe to the
// delivery thread, which does the rest outside signal context.
std::atomic<int> pipe_write_end{-1};

// The mailboxes to deliver to, and the lock guarding them (taken by notify_stop_signals and the
// delivery thread). Never destroyed: the delivery thread may still use them while the process ends.
struct Targets {
  std::mutex mutex;
  std::vector<Chan<int>*> list;
};
Targets& targets() {
  static Targets* t = new Targets;
  return *t;
}

void on_stop_signal(int signo) {
  int saved_errno = errno;
  unsigned char number = static_cast<unsigned char>(signo);
  // Non-blocking: with the pipe full, the signal is dropped like any beyond the mailbox's room.
  [[maybe_unused]] ssize_t ignored = ::write(pipe_write_end.load(), &number, 1);
  errno = saved_errno;
}

// Waits forever for signals; lives as long as the process.
void deliver(int read_end) {
  while (true) {
    unsigned char number;
    ssize_t n = ::read(read_end, &number, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the write end is never closed, so this does not happen
    std::vector<Chan<int>*> now;
    {
      std::lock_guard lock(targets().mutex);
      now = targets().list;
    }
    for (Chan<int>* sc : now) sc->try_send(number);
  }
}

// The read end of the pipe, once it is made, and whether the delivery thread reads it yet; both
// guarded by the targets' lock.
int pipe_read_end = -1;
bool delivering = false;

// Creates the pipe once; false (with a log line) when that fails.
bool open_pipe() {
  if (pipe_write_end.load() >= 0) return true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) {
    log(std::string("stop signals stay at their default action: ") + std::strerror(errno));
    return false;
  }
  pipe_read_end = fds[0];
  pipe_write_end.store(fds[1]);
  return true;
}

}  // namespace

void notify_stop_signals(Chan<int>& sc) {
  std::lock_guard lock(targets().mutex);
  if (!open_pipe()) return;
  targets().list.push_back(&sc);

  // The handlers go in before the delivery thread is started (which takes far longer): a signal
  // caught in between waits in the pipe, and the thread hands it on once this lock is let go.
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // slow system calls elsewhere go on rather than fail with EINTR
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);

  if (!delivering) {
    std::thread(deliver, pipe_read_end).detach();
    delivering = true;
  }
}

}  // namespace base
