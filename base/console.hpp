#pragma once
// Console output that never waits on the console, and the process's one thread for writes that
// may block. Callers hand a text over to its descriptor's queue and go on; one writer thread
// writes every queue of its writer, so a reader that stops reading (a stalled log collector)
// holds up nobody who hands over text, nor the other descriptor's output: the writer polls the
// descriptors that have text waiting and writes to a ready pipe or socket at most PIPE_BUF bytes
// at a time, which such a descriptor takes without blocking. Files and terminals always poll
// ready and get bounded chunks; a terminal paused with Ctrl-S can therefore hold the writer, and
// with it both descriptors. Texts reach the descriptor whole (nobody else writes between the
// pieces of one), in the order they were handed over, and without delay while the reader keeps
// up. Past `limit` bytes waiting, texts are dropped and counted; once there is room again, one
// line says how many were lost ("3 lines dropped: the output was not read").
//
// Beside the queues the writer runs jobs: writes that may block for a while (a file on a slow
// disk), handed over by code that must not block, such as the event loop (base/blocking_write.hpp
// brings the outcome back to a coroutine). A job runs between two writes of the queues, in the
// order jobs were posted; while one blocks, console output waits behind it, the loop does not.
//
// Executor: any thread may call write(), drain() and post(). Each writer has one mutex, held only
// to append or take texts and jobs, never across a write(2) or a job. Its thread (`writer` for
// the standard one; a test's writer names its own) starts with it and ends with it; the standard
// writer is never destroyed, so its thread runs until the process ends.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace base {

class ConsoleQueue;

// The one thread that writes its queues and runs its jobs.
class ConsoleWriter {
 public:
  explicit ConsoleWriter(const char* thread_name);
  // Writes what every queue holds and runs the jobs still waiting, then ends the thread: the
  // readers must keep reading until then. Its queues must be gone first.
  ~ConsoleWriter();
  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;

  // Runs `job` on the writer thread, after the jobs posted before it; returns at once. Without a
  // thread (none could be started) the job runs here and now.
  void post(std::move_only_function<void()> job);

 private:
  friend class ConsoleQueue;
  void run();
  // Wakes the thread from its poll(2); the lock held.
  void wake_locked();
  bool busy_locked() const;

  std::mutex mutex_;  // guards everything below and every queue's state
  std::vector<ConsoleQueue*> queues_;
  std::size_t generation_ = 0;  // changes when a queue comes or goes
  std::deque<std::move_only_function<void()>> jobs_;
  bool stopping_ = false;
  bool polling_ = false;  // the thread is in (or about to enter) poll(2)
  bool woken_ = false;    // the event descriptor was signalled since the thread last looked
  int event_fd_ = -1;
  std::thread thread_;  // none when it could not be started (then callers write themselves)
};

class ConsoleQueue {
 public:
  // How the line on lost texts looks on this descriptor: given its text without a line break,
  // it returns the whole line (for standard error, a log line).
  using NoticeLine = std::string (*)(std::string_view text);
  static constexpr std::size_t kLimit = 1024 * 1024;

  ConsoleQueue(ConsoleWriter& writer, int fd, NoticeLine notice, std::size_t limit = kLimit);
  // Waits until what is queued is written: the reader must keep reading until then.
  ~ConsoleQueue();
  ConsoleQueue(const ConsoleQueue&) = delete;
  ConsoleQueue& operator=(const ConsoleQueue&) = delete;

  // Appends `text` to the queue and returns without waiting on the descriptor; drops it (and
  // counts it) while `limit` bytes or more wait already.
  void write(std::string_view text);
  // Waits until all handed over so far (and any line on lost texts) is written, or until
  // `deadline`; whether all was.
  bool drain(std::chrono::steady_clock::time_point deadline);

 private:
  friend class ConsoleWriter;
  bool idle_locked() const { return pending_.empty() && taken_.size() == offset_ && dropped_ == 0; }
  bool has_work_locked() const { return !idle_locked(); }
  void append_notice_locked();
  // Moves what waits into `taken_` when the last piece is written; whether there is any.
  bool take_locked();

  ConsoleWriter& writer_;
  const int fd_;
  const NoticeLine notice_;
  const std::size_t limit_;
  std::size_t chunk_;             // the most one write(2) gets: PIPE_BUF for pipes and sockets
  bool pipe_;                     // a pipe: pieces end on its pages' ends
  std::size_t page_fill_ = 0;     // how far this writer filled the pipe's last page
  std::condition_variable idle_;  // drain() waits on it for the queue to run out of texts
  std::string pending_;           // texts not yet taken by the writer
  std::string taken_;             // texts the writer took, written up to `offset_`
  std::size_t offset_ = 0;
  std::size_t dropped_ = 0;  // texts lost since the last line that said so
};

// The process's one writer (thread `writer`) and the queues of standard output and standard
// error (the log's and the flag parser's) on it, made at their first use.
ConsoleWriter& console_writer();
ConsoleQueue& console_out();
ConsoleQueue& console_err();

// Runs `job` on the process's writer thread: for writes that may block, kept off the event loop.
void post_blocking_write(std::move_only_function<void()> job);

// Drains both standard queues by `deadline`; whether all was written.
bool console_drain(std::chrono::steady_clock::time_point deadline);

}  // namespace base
