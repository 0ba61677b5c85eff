#pragma once
// Console output that never waits on the console. Callers hand a text over to its descriptor's
// queue and go on; one writer thread writes every queue of its writer, and no write of it waits
// on a pipe, a socket or a terminal, so a reader that stops reading (a stalled log collector, a
// terminal nobody reads or one paused with Ctrl-S) holds up nobody who hands over text, nor the
// other descriptor's output, nor the writer's jobs:
// - a pipe gets, when poll(2) calls it writable, at most PIPE_BUF bytes, which then fit a free
//   page, or, while it is full, the rest of the last page that this writer left part full. The
//   queues of one writer on one pipe (standard output and error both on `2>&1 | ...`: the same
//   st_dev and st_ino) count its pages together. A pipe that another process writes to as well
//   can make that count wrong, and a piece then wait until the reader reads;
// - a socket gets at most PIPE_BUF bytes through a non-blocking send;
// - a terminal is written through a non-blocking description of its own (opened again through
//   /proc/self/fd), which takes what fits and says EAGAIN when full or paused. Without /proc the
//   terminal's own description is written, and a paused terminal can then hold the writer;
// - a file (or anything else) gets bounded chunks, as poll(2) always calls it ready: a slow disk
//   delays the console, never a caller.
// Texts reach their file whole (between the pieces of one, nobody else writes to that file: a
// queue that shares it with another waits until the other's batch in flight is out), in the order
// they were handed over per queue, and without delay while the reader keeps up. Past `limit`
// bytes waiting, texts are dropped and counted; once there is room again, one line says how many
// were lost ("3 lines dropped: the output was not read"), where they would have been.
//
// Beside the queues the writer runs jobs (post()), one at a time between two writes, in the order
// they were posted; while one blocks, console output waits behind it. Nothing of the bot posts any:
// its one write that may block, the dump's file, runs on a thread of its own
// (base/blocking_write.hpp).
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
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace base {

class ConsoleQueue;
struct ConsoleTarget;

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
  std::shared_ptr<ConsoleTarget> target_;  // its file, shared with the writer's other queues on it
  int out_fd_;                             // what is written and polled: `fd_`, or a terminal's own description
  std::condition_variable idle_;           // drain() waits on it for the queue to run out of texts
  std::string pending_;                    // texts not yet taken by the writer
  std::string taken_;                      // texts the writer took, written up to `offset_`
  std::size_t offset_ = 0;
  std::size_t dropped_ = 0;  // texts lost since the last line that said so
};

// The process's one writer (thread `writer`) and the queues of standard output and standard
// error (the log's and the flag parser's) on it, made at their first use.
ConsoleWriter& console_writer();
ConsoleQueue& console_out();
ConsoleQueue& console_err();

// Drains both standard queues by `deadline`; whether all was written.
bool console_drain(std::chrono::steady_clock::time_point deadline);

}  // namespace base
