#include "base/console.hpp"

#include <pthread.h>
#include <unistd.h>

#include <system_error>

#include "base/fd_write.hpp"
#include "base/log.hpp"

namespace base {

namespace {

// A buffer this large that the writer kept after a burst goes back, so an idle queue holds little.
constexpr std::size_t kKeptCapacity = 64 * 1024;

std::string plain_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  return line;
}

}  // namespace

ConsoleQueue::ConsoleQueue(int fd, const char* thread_name, NoticeLine notice, std::size_t limit)
    : fd_(fd), notice_(notice), limit_(limit) {
  try {
    writer_ = std::thread([this] { run(); });
    pthread_setname_np(writer_.native_handle(), thread_name);
  } catch (const std::system_error&) {
    // No thread to be had: write() writes on its caller's thread, as a last resort.
  }
}

ConsoleQueue::~ConsoleQueue() {
  if (!writer_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

void ConsoleQueue::write(std::string_view text) {
  if (text.empty()) return;
  if (!writer_.joinable()) {
    std::lock_guard lock(mutex_);
    write_whole(fd_, text);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (pending_.size() + in_flight_ >= limit_) {
      ++dropped_;
      return;
    }
    // The line on lost texts stands where they would have been.
    if (dropped_ > 0) append_notice_locked();
    pending_.append(text);
  }
  wake_.notify_one();
}

bool ConsoleQueue::drain(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [this] { return pending_.empty() && in_flight_ == 0 && dropped_ == 0; });
}

void ConsoleQueue::append_notice_locked() {
  std::string text =
      std::to_string(dropped_) + (dropped_ == 1 ? " line" : " lines") + " dropped: the output was not read";
  pending_.append(notice_(text));
  dropped_ = 0;
}

void ConsoleQueue::run() {
  std::string taken;
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return !pending_.empty() || dropped_ > 0 || stopping_; });
    if (pending_.empty() && dropped_ > 0) append_notice_locked();
    if (pending_.empty()) return;  // stopping, and all is written
    // All that waits, in one piece: the texts stay whole and in order, as no one else writes here.
    taken.swap(pending_);
    in_flight_ = taken.size();
    lock.unlock();
    write_whole(fd_, taken);
    if (taken.capacity() > kKeptCapacity) taken = std::string();
    taken.clear();
    lock.lock();
    in_flight_ = 0;
    if (pending_.empty() && dropped_ == 0) idle_.notify_all();
  }
}

ConsoleQueue& console_out() {
  static ConsoleQueue* queue = new ConsoleQueue(STDOUT_FILENO, "console-out", plain_line);
  return *queue;
}

ConsoleQueue& console_err() {
  static ConsoleQueue* queue = new ConsoleQueue(STDERR_FILENO, "console-err", log_line);
  return *queue;
}

bool console_drain(std::chrono::steady_clock::time_point deadline) {
  bool out = console_out().drain(deadline);
  bool err = console_err().drain(deadline);
  return out && err;
}

}  // namespace base
