#include "base/console.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>

#include "base/fd_write.hpp"
#include "base/log.hpp"

namespace base {

namespace {

// A buffer this large that the writer kept after a burst goes back, so an idle queue holds little.
constexpr std::size_t kKeptCapacity = 64 * 1024;
// What one write(2) to a file gets: bounded, so the other queues and the jobs get their turn
// between the pieces of a long burst.
constexpr std::size_t kFileChunk = 64 * 1024;

std::string plain_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  return line;
}

}  // namespace

// What the queues of one writer on one file (the same st_dev and st_ino: standard output and error
// on one pipe or one terminal) share, so that their pieces are cut for the file, not for each
// queue. Only the writer's thread touches it once made; it is made under the writer's lock.
struct ConsoleTarget {
  enum class Kind { kPipe, kSocket, kTerminal, kFile };

  ConsoleTarget(int fd, const struct stat* st) {
    if (st != nullptr) {
      known = true;
      dev = st->st_dev;
      ino = st->st_ino;
      if (S_ISFIFO(st->st_mode)) kind = Kind::kPipe;
      if (S_ISSOCK(st->st_mode)) kind = Kind::kSocket;
    }
    if (kind == Kind::kFile && ::isatty(fd) == 1) kind = Kind::kTerminal;
    // A pipe or a socket that poll(2) calls writable takes PIPE_BUF bytes without blocking.
    chunk = kind == Kind::kPipe || kind == Kind::kSocket ? PIPE_BUF : kFileChunk;
  }
  ConsoleTarget(const ConsoleTarget&) = delete;
  ConsoleTarget& operator=(const ConsoleTarget&) = delete;

  bool same_file(const struct stat& st) const { return known && dev == st.st_dev && ino == st.st_ino; }

  // One piece, never waiting on a pipe, a socket or a terminal: a socket's send is non-blocking,
  // a terminal's description is, and a pipe's piece fits its last page or a free one.
  ssize_t write_piece(int fd, const char* data, std::size_t length) const {
    if (kind == Kind::kSocket) return ::send(fd, data, length, MSG_DONTWAIT);
    return ::write(fd, data, length);
  }

  bool known = false;
  dev_t dev{};
  ino_t ino{};
  Kind kind = Kind::kFile;
  std::size_t chunk;                  // the most one write(2) gets
  std::size_t page_fill = 0;          // a pipe: how far this writer filled its last page
  ConsoleQueue* in_flight = nullptr;  // whose batch is part written here: the others wait, so texts stay whole
  std::uint64_t written_in = 0;       // the writer's last round that wrote here
};

ConsoleWriter::ConsoleWriter(const char* thread_name) {
  event_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event_fd_ < 0) return;  // no thread then: callers write themselves
  try {
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), thread_name);
  } catch (const std::system_error&) {
    // No thread to be had: write() and post() work on their caller's thread, as a last resort.
  }
}

ConsoleWriter::~ConsoleWriter() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      wake_locked();
    }
    thread_.join();
  }
  if (event_fd_ >= 0) ::close(event_fd_);
}

void ConsoleWriter::post(std::move_only_function<void()> job) {
  if (!thread_.joinable()) {
    job();
    return;
  }
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  wake_locked();
}

void ConsoleWriter::wake_locked() {
  if (!polling_ || woken_) return;
  woken_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(event_fd_, &one, sizeof one);
}

void ConsoleWriter::run() {
  std::vector<pollfd> fds;
  std::vector<ConsoleQueue*> polled;
  std::vector<bool> joinable;
  std::uint64_t round = 0;
  std::unique_lock lock(mutex_);
  while (true) {
    // A job runs between two rounds of writes.
    if (!jobs_.empty()) {
      std::move_only_function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what it holds goes outside the lock too
      lock.lock();
      continue;
    }
    fds.assign(1, pollfd{event_fd_, POLLIN, 0});
    polled.clear();
    joinable.clear();
    bool any_joinable = false;
    for (ConsoleQueue* q : queues_) {
      if (!q->has_work_locked()) continue;
      ConsoleTarget& t = *q->target_;
      if (t.in_flight != nullptr && t.in_flight != q) continue;  // its file is another's until that batch ends
      fds.push_back(pollfd{q->out_fd_, POLLOUT, 0});
      polled.push_back(q);
      // A pipe whose last page this writer left part full takes the rest of that page even when
      // poll(2) counts no free page: a write that joins a page never waits.
      int queued = 0;
      const bool join = t.kind == ConsoleTarget::Kind::kPipe && t.page_fill > 0 &&
                        ::ioctl(q->out_fd_, FIONREAD, &queued) == 0 && queued > 0;
      joinable.push_back(join);
      any_joinable = any_joinable || join;
    }
    if (polled.empty() && stopping_) return;  // all is written
    const std::size_t generation = generation_;
    polling_ = true;
    lock.unlock();
    const int ready = ::poll(fds.data(), fds.size(), any_joinable ? 0 : -1);
    lock.lock();
    polling_ = false;
    if (woken_) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(event_fd_, &count, sizeof count);
      woken_ = false;
    }
    if (ready < 0 || (ready == 0 && !any_joinable)) continue;  // EINTR: look again
    // One piece for each file that is ready, then poll again: no file waits behind another's
    // long burst, and what poll(2) said of a file still holds when its piece is written.
    ++round;
    for (std::size_t i = 0; i < polled.size() && generation == generation_; ++i) {
      const short revents = fds[i + 1].revents;
      if (revents == 0 && !joinable[i]) continue;
      ConsoleQueue& q = *polled[i];
      ConsoleTarget& t = *q.target_;
      // Another queue of the same file wrote to it earlier in this round.
      if (t.written_in == round) continue;
      if (!q.take_locked()) continue;
      t.written_in = round;
      // Only this thread touches `taken_`, `offset_` and the target, and a queue with text in
      // flight is not destroyed.
      const char* data = q.taken_.data() + q.offset_;
      std::size_t length = std::min(t.chunk, q.taken_.size() - q.offset_);
      t.in_flight = &q;
      lock.unlock();
      ssize_t n = -1;
      int error = EBADF;
      if ((revents & POLLNVAL) == 0) {
        if (t.kind == ConsoleTarget::Kind::kPipe) {
          // A pipe keeps whole pages: a piece that fills up the last one joins it, where a
          // larger one would take a page of its own. So each piece ends on a page's end, and a
          // stalled pipe ends up as full as its size. An empty pipe starts a fresh page. The
          // queues of one pipe count its pages together: each piece is cut for what any of them
          // left in the last page.
          int queued = 0;
          if (::ioctl(q.out_fd_, FIONREAD, &queued) == 0 && queued == 0) t.page_fill = 0;
          length = std::min(length, PIPE_BUF - t.page_fill);
        }
        n = t.write_piece(q.out_fd_, data, length);
        error = errno;
        if (n > 0) t.page_fill = (t.page_fill + static_cast<std::size_t>(n)) % PIPE_BUF;
      }
      lock.lock();
      if (n > 0) {
        q.offset_ += static_cast<std::size_t>(n);
      } else if (n < 0 && error != EINTR && error != EAGAIN) {
        q.offset_ = q.taken_.size();  // the descriptor fails: the rest is dropped
      }
      if (q.offset_ == q.taken_.size()) {
        t.in_flight = nullptr;  // the batch is out whole: the file's other queues get their turn
        if (q.taken_.capacity() > kKeptCapacity) q.taken_ = std::string();
        q.taken_.clear();
        q.offset_ = 0;
        // What waits is taken at once, so a caller sees room only for what was written.
        (void)q.take_locked();
      } else if (q.offset_ == 0) {
        t.in_flight = nullptr;  // nothing of the batch went out yet
      }
      if (q.idle_locked()) q.idle_.notify_all();
    }
  }
}

ConsoleQueue::ConsoleQueue(ConsoleWriter& writer, int fd, NoticeLine notice, std::size_t limit)
    : writer_(writer), fd_(fd), notice_(notice), limit_(limit), out_fd_(fd) {
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  std::lock_guard lock(writer_.mutex_);
  for (ConsoleQueue* other : writer_.queues_) {
    if (known && other->target_->same_file(st)) target_ = other->target_;
  }
  if (!target_) target_ = std::make_shared<ConsoleTarget>(fd, known ? &st : nullptr);
  if (target_->kind == ConsoleTarget::Kind::kTerminal) {
    // A description of its own, non-blocking, of the same terminal: a terminal whose reader
    // stalls (or that is paused) answers EAGAIN instead of holding the writer, whatever the
    // piece, and the shell's own description keeps its flags.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int own = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (own >= 0) out_fd_ = own;
  }
  writer_.queues_.push_back(this);
  ++writer_.generation_;
}

ConsoleQueue::~ConsoleQueue() {
  std::unique_lock lock(writer_.mutex_);
  if (writer_.thread_.joinable()) idle_.wait(lock, [this] { return idle_locked(); });
  std::erase(writer_.queues_, this);
  ++writer_.generation_;
  if (out_fd_ != fd_) ::close(out_fd_);
}

void ConsoleQueue::write(std::string_view text) {
  if (text.empty()) return;
  std::lock_guard lock(writer_.mutex_);
  if (!writer_.thread_.joinable()) {
    (void)write_whole(fd_, text);  // the last resort: on the caller's thread
    return;
  }
  // The batch in flight counts whole until its last piece is written, so room comes only then,
  // not piece by piece while a stalled pipe still fills.
  if (pending_.size() + taken_.size() >= limit_) {
    ++dropped_;
    return;
  }
  // The writer polls this descriptor already while anything of it waits.
  const bool was_idle = idle_locked();
  // The line on lost texts stands where they would have been.
  if (dropped_ > 0) append_notice_locked();
  pending_.append(text);
  if (was_idle) writer_.wake_locked();
}

bool ConsoleQueue::drain(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(writer_.mutex_);
  return idle_.wait_until(lock, deadline, [this] { return idle_locked(); });
}

void ConsoleQueue::append_notice_locked() {
  std::string text =
      std::to_string(dropped_) + (dropped_ == 1 ? " line" : " lines") + " dropped: the output was not read";
  pending_.append(notice_(text));
  dropped_ = 0;
}

bool ConsoleQueue::take_locked() {
  if (offset_ < taken_.size()) return true;
  if (pending_.empty() && dropped_ > 0) append_notice_locked();
  if (pending_.empty()) return false;
  // All that waits, in one piece: the texts stay whole and in order, as no one else writes here.
  taken_.swap(pending_);
  pending_.clear();
  offset_ = 0;
  return true;
}

ConsoleWriter& console_writer() {
  static ConsoleWriter* writer = new ConsoleWriter("writer");
  return *writer;
}

ConsoleQueue& console_out() {
  static ConsoleQueue* queue = new ConsoleQueue(console_writer(), STDOUT_FILENO, plain_line);
  return *queue;
}

ConsoleQueue& console_err() {
  static ConsoleQueue* queue = new ConsoleQueue(console_writer(), STDERR_FILENO, log_line);
  return *queue;
}

bool console_drain(std::chrono::steady_clock::time_point deadline) {
  bool out = console_out().drain(deadline);
  bool err = console_err().drain(deadline);
  return out && err;
}

}  // namespace base
