#pragma once
// Console output that never waits on the console. Callers hand a text over to its descriptor's
// queue and go on; a writer thread of that descriptor's own writes it, so a reader that stops
// reading (a stalled log collector, a terminal paused with Ctrl-S) stalls that thread alone.
// Texts reach the descriptor whole, in the order they were handed over, and without delay while
// the reader keeps up. Past `limit` bytes waiting, texts are dropped and counted; once there is
// room again, one line says how many were lost ("3 lines dropped: the output was not read").
//
// Executor: any thread may call write() and drain(). Each queue has one mutex, held only to
// append or take texts, never across a write(2). Its writer thread ("console-out",
// "console-err"; a test's queue names its own) starts with the queue and ends with it; the two
// standard queues are never destroyed, so their writers run until the process ends.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace base {

class ConsoleQueue {
 public:
  // How the line on lost texts looks on this descriptor: given its text without a line break,
  // it returns the whole line (for standard error, a log line).
  using NoticeLine = std::string (*)(std::string_view text);
  static constexpr std::size_t kLimit = 1024 * 1024;

  ConsoleQueue(int fd, const char* thread_name, NoticeLine notice, std::size_t limit = kLimit);
  // Writes what is queued, then ends the writer: the reader must keep reading until then.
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
  void run();
  void append_notice_locked();

  const int fd_;
  const NoticeLine notice_;
  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable wake_;  // the writer waits on it for texts, or for the end
  std::condition_variable idle_;  // drain() waits on it for the writer to run out of texts
  std::string pending_;           // texts not yet taken by the writer
  std::size_t in_flight_ = 0;     // bytes the writer took and is writing
  std::size_t dropped_ = 0;       // texts lost since the last line that said so
  bool stopping_ = false;
  std::thread writer_;  // owned by this queue; none when it could not be started (then write() writes)
};

// The queues of standard output and standard error (the log's and the flag parser's), made at
// their first use.
ConsoleQueue& console_out();
ConsoleQueue& console_err();

// Drains both standard queues by `deadline`; whether all was written.
bool console_drain(std::chrono::steady_clock::time_point deadline);

}  // namespace base
