#include "base/console.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A pipe whose ends close with it (or earlier, by hand); neither end leaks into children.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) std::abort();
    r = p[0];
    w = p[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (r >= 0) ::close(r);
    r = -1;
  }
  void close_write() {
    if (w >= 0) ::close(w);
    w = -1;
  }
  // Shrinks the pipe to its smallest, so that a stalled reader is reached quickly; its size.
  int shrink() {
    (void)::fcntl(w, F_SETPIPE_SZ, 4096);
    return ::fcntl(w, F_GETPIPE_SZ);
  }
};

// Reads `fd` to its end on a thread of its own.
class Reader {
 public:
  // Reads `piece` bytes at most at a time, pausing `pause` after each (a slow reader).
  explicit Reader(int fd, std::size_t piece = 65536, std::chrono::milliseconds pause = 0ms)
      : thread_([this, fd, piece, pause] {
          char buf[65536];
          ssize_t n;
          while ((n = ::read(fd, buf, std::min(piece, sizeof buf))) > 0) {
            text_.append(buf, static_cast<std::size_t>(n));
            if (pause > 0ms) std::this_thread::sleep_for(pause);
          }
        }) {}
  ~Reader() {
    if (thread_.joinable()) thread_.join();
  }
  // Everything, once every write end is closed.
  const std::string& finish() {
    if (thread_.joinable()) thread_.join();
    return text_;
  }

 private:
  std::string text_;
  std::thread thread_;
};

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1) {
    lines.emplace_back(text.substr(start, nl - start));
  }
  EXPECT_EQ(start, text.size()) << "output does not end with a line break";
  return lines;
}

std::string plain(std::string_view text) { return std::string(text) + "\n"; }

// Waits (a few seconds at most) until `fd`'s pipe holds `bytes`: its writer is then stuck.
bool wait_full(int fd, int bytes) {
  for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(1ms)) {
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) == 0 && queued >= bytes) return true;
  }
  return false;
}

std::size_t number_after(std::string_view line, std::size_t at) {
  return static_cast<std::size_t>(std::stoul(std::string(line.substr(at))));
}

TEST(ConsoleQueue, TextsFromManyThreadsArriveWholeAndInTheirOrder) {
  // Lengths up to far past a pipe's atomic write size.
  constexpr int kThreads = 8, kTexts = 100;
  Pipe pipe;
  Reader reader(pipe.r);
  {
    base::ConsoleWriter writer("test-writer");
    base::ConsoleQueue queue(writer, pipe.w, plain, 256u << 20);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&queue, t] {
        for (int i = 0; i < kTexts; ++i) {
          std::string text = "t" + std::to_string(t) + " n" + std::to_string(i) + " ";
          text.append(static_cast<std::size_t>((i * 7919 + t * 104729) % 70000), 'x');
          queue.write(text + "\n");
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_TRUE(queue.drain(Clock::now() + 30s));
  }
  pipe.close_write();
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines_of(reader.finish())) {
    ASSERT_EQ(line[0], 't') << line.substr(0, 40);
    int t = std::stoi(line.substr(1));
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 40);
    std::string head = "t" + std::to_string(t) + " n" + std::to_string(next[t]) + " ";
    ASSERT_EQ(line.substr(0, head.size()), head) << "out of order or split";
    std::size_t filler = static_cast<std::size_t>((next[t] * 7919 + t * 104729) % 70000);
    ASSERT_EQ(line.size(), head.size() + filler) << "a text was split: " << head;
    ASSERT_EQ(line.find_first_not_of('x', head.size()), std::string::npos) << "texts interleaved";
    ++next[t];
  }
  for (int n : next) EXPECT_EQ(n, kTexts);
}

TEST(ConsoleQueue, CallerGoesOnWhileThePipeIsFullAndUnread) {
  Pipe pipe;
  const int size = pipe.shrink();
  base::ConsoleWriter writer("test-writer");
  base::ConsoleQueue queue(writer, pipe.w, plain);
  const std::string text(999, 'a');
  auto hand_over = [&](int n) {
    return std::async(std::launch::async, [&queue, &text, n] {
      for (int i = 0; i < n; ++i) queue.write(text + "\n");
    });
  };

  std::future<void> first = hand_over(200);  // far more than the pipe holds
  EXPECT_EQ(first.wait_for(10s), std::future_status::ready) << "a caller waited on the pipe";
  // Full: the next text does not fit.
  EXPECT_TRUE(wait_full(pipe.r, size - static_cast<int>(text.size())));
  // The pipe is full and nobody reads: handing over still returns.
  std::future<void> second = hand_over(1);
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready) << "a caller waited on the pipe";

  Reader reader(pipe.r);
  first.wait();
  second.wait();
  EXPECT_TRUE(queue.drain(Clock::now() + 30s));
  pipe.close_write();
  EXPECT_EQ(reader.finish().size(), 201u * 1000);
}

TEST(ConsoleQueue, DropsPastItsLimitAndSaysHowManyOnceRead) {
  constexpr std::size_t kLimit = 64 * 1024, kSize = 1000, kCount = 500;
  Pipe pipe;
  const std::size_t size = static_cast<std::size_t>(pipe.shrink());
  std::optional<Reader> reader;
  {
    base::ConsoleWriter writer("test-writer");
    base::ConsoleQueue queue(writer, pipe.w, plain, kLimit);
    for (std::size_t i = 0; i < kCount; ++i) {
      std::string text = "n" + std::to_string(i) + " ";
      text.resize(kSize - 1, 'x');
      queue.write(text + "\n");
    }
    reader.emplace(pipe.r);  // the reader resumes
    EXPECT_TRUE(queue.drain(Clock::now() + 30s));
    queue.write("after\n");
    EXPECT_TRUE(queue.drain(Clock::now() + 30s));
  }
  pipe.close_write();
  std::vector<std::string> lines = lines_of(reader->finish());
  std::size_t kept = 0;
  while (kept < lines.size() && lines[kept].starts_with("n")) {
    ASSERT_EQ(number_after(lines[kept], 1), kept) << "a text was lost before the limit";
    ++kept;
  }
  ASSERT_EQ(lines.size(), kept + 2) << "one line on the lost texts, then the later text";
  const std::string notice = " lines dropped: the output was not read";
  ASSERT_TRUE(lines[kept].ends_with(notice)) << lines[kept];
  EXPECT_EQ(kept + number_after(lines[kept], 0), kCount);
  EXPECT_EQ(lines[kept + 1], "after");
  // Dropping starts once the limit is reached, not before, and the pipe's own room aside.
  EXPECT_GE(kept * kSize, kLimit);
  EXPECT_LE(kept * kSize, kLimit + kSize + size);
}

// Starts reading `fd` at the end of a scope if the test has not yet, so that a failed check does
// not leave a queue waiting forever for its stalled reader.
struct ReadAtEnd {
  std::optional<Reader>& reader;
  int fd;
  ~ReadAtEnd() {
    if (!reader) reader.emplace(fd);
  }
};

// Closes a pipe's write end when a test ends, before the readers that wait for its end are joined.
struct CloseAtEnd {
  Pipe& pipe;
  ~CloseAtEnd() { pipe.close_write(); }
};

// One writer, two pipes: the first one's reader stalls, the second one's keeps reading.
TEST(ConsoleWriter, AStalledDescriptorDelaysNotTheOther) {
  Pipe stalled, read;
  const int size = stalled.shrink();
  Reader reader(read.r);
  std::optional<Reader> late;
  CloseAtEnd close_read{read}, close_stalled{stalled};
  {
    base::ConsoleWriter writer("test-writer");
    base::ConsoleQueue slow(writer, stalled.w, plain);
    base::ConsoleQueue fast(writer, read.w, plain);
    ReadAtEnd unstall{late, stalled.r};
    const std::string text(999, 's');
    for (int i = 0; i < 100; ++i) slow.write(text + "\n");  // far more than the pipe holds
    ASSERT_TRUE(wait_full(stalled.r, size - static_cast<int>(text.size())));
    for (int i = 0; i < 200; ++i) fast.write("fast " + std::to_string(i) + "\n");
    EXPECT_TRUE(fast.drain(Clock::now() + 10s)) << "the reader that keeps up waited for the stalled one";
    EXPECT_FALSE(slow.drain(Clock::now())) << "the stalled pipe took everything";
    late.emplace(stalled.r);  // the stalled reader resumes
    EXPECT_TRUE(slow.drain(Clock::now() + 30s));
  }
  read.close_write();
  stalled.close_write();
  const std::vector<std::string> lines = lines_of(reader.finish());
  ASSERT_EQ(lines.size(), 200u);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], "fast " + std::to_string(i));
  EXPECT_EQ(late->finish().size(), 100u * 1000);
}

// Jobs run on the writer's thread, one after the other in the order posted, also while a
// descriptor is stalled; while one blocks, callers still hand texts over without waiting.
TEST(ConsoleWriter, JobsRunInOrderOnTheWriterBetweenWrites) {
  Pipe stalled;
  const int size = stalled.shrink();
  std::optional<Reader> late;
  // What the jobs touch outlives the writer, which runs every job before it ends.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<int> order;  // written by the jobs, read here once they have reported
  std::promise<std::thread::id> first_ran, last_ran;
  CloseAtEnd close_stalled{stalled};
  {
    base::ConsoleWriter writer("test-writer");
    base::ConsoleQueue slow(writer, stalled.w, plain);
    ReadAtEnd unstall{late, stalled.r};
    // Lets the blocking job go at the end however the test went.
    std::shared_ptr<void> let_go(nullptr, [&release](void*) {
      try {
        release.set_value();
      } catch (const std::future_error&) {
      }
    });
    const std::string text(999, 's');
    for (int i = 0; i < 20; ++i) slow.write(text + "\n");
    ASSERT_TRUE(wait_full(stalled.r, size - static_cast<int>(text.size())));

    writer.post([&order, &first_ran, released] {
      order.push_back(1);
      first_ran.set_value(std::this_thread::get_id());
      released.wait();  // a write that blocks
    });
    writer.post([&order] { order.push_back(2); });
    writer.post([&order, &last_ran] {
      order.push_back(3);
      last_ran.set_value(std::this_thread::get_id());
    });
    std::future<std::thread::id> first = first_ran.get_future();
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready) << "a job waited for the stalled pipe";
    EXPECT_NE(first.get(), std::this_thread::get_id());
    std::future<void> handed = std::async(std::launch::async, [&slow] { slow.write("during the job\n"); });
    EXPECT_EQ(handed.wait_for(10s), std::future_status::ready) << "a caller waited for the job";
    let_go.reset();
    std::future<std::thread::id> last = last_ran.get_future();
    ASSERT_EQ(last.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    late.emplace(stalled.r);
    EXPECT_TRUE(slow.drain(Clock::now() + 30s));
  }
  stalled.close_write();
  EXPECT_EQ(late->finish().size(), 20u * 1000 + std::string("during the job\n").size());
}

// Standard output and error on one pipe (`2>&1 | ...`): two queues of one writer on the same
// pipe, whose reader stalls once it is full. Filled from both in turn, the writer is never held:
// a job still runs and another pipe's queue drains. Read slowly afterwards, every text arrives
// whole, each queue's in its order, and what is missing is what the notices count.
TEST(ConsoleWriter, TwoQueuesOnOneStalledPipeHoldNothingUpAndLoseOnlyWhatTheyCount) {
  constexpr std::size_t kLimit = 16 * 1024;
  constexpr int kTexts = 400;
  auto size_of = [](int i) { return i == 0 ? std::size_t{10000} : 100 + static_cast<std::size_t>(i * 37 % 900); };
  Pipe shared, other;
  const int size = shared.shrink();
  ASSERT_EQ(size, 4096);
  const int second = ::fcntl(shared.w, F_DUPFD_CLOEXEC, 0);  // the other stream, a descriptor of its own
  ASSERT_GE(second, 0);
  Reader other_reader(other.r);
  std::optional<Reader> late;
  CloseAtEnd close_shared{shared}, close_other{other};
  {
    base::ConsoleWriter writer("test-writer");
    base::ConsoleQueue out(writer, shared.w, plain, kLimit);
    base::ConsoleQueue err(writer, second, plain, kLimit);
    base::ConsoleQueue fast(writer, other.w, plain);
    ReadAtEnd unstall{late, shared.r};
    // Texts of sizes that do not divide a page, from both queues in turn; the first, of several
    // pages, from the queue that is polled second, so the other one's texts come while it is
    // still in flight.
    for (int i = 0; i < kTexts; ++i) {
      base::ConsoleQueue& q = i % 2 == 0 ? err : out;
      std::string text = (i % 2 == 0 ? "e" : "o") + std::to_string(i / 2) + " ";
      text.resize(size_of(i), text[0]);
      q.write(text + "\n");
      if (i == 0) {
        ASSERT_TRUE(wait_full(shared.r, size));
      }
    }
    // Once the pipe holds no more, nothing of the writer waits on it.
    ASSERT_TRUE(wait_full(shared.r, size - 1000));
    std::promise<void> ran;
    writer.post([&ran] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready) << "a job waited for the stalled pipe";
    for (int i = 0; i < 100; ++i) fast.write("fast " + std::to_string(i) + "\n");
    EXPECT_TRUE(fast.drain(Clock::now() + 5s)) << "another pipe waited for the stalled one";
    late.emplace(shared.r, 4096, 2ms);  // the reader resumes, slowly
    EXPECT_TRUE(out.drain(Clock::now() + 30s));
    EXPECT_TRUE(err.drain(Clock::now() + 30s));
  }
  ::close(second);
  shared.close_write();
  other.close_write();
  EXPECT_EQ(lines_of(other_reader.finish()).size(), 100u);
  std::size_t next[2] = {0, 0}, lost = 0, kept = 0;
  const std::string notice = " lines dropped: the output was not read";
  for (const std::string& line : lines_of(late->finish())) {
    if (line.ends_with(notice)) {
      lost += number_after(line, 0);
      continue;
    }
    ASSERT_TRUE(line[0] == 'o' || line[0] == 'e') << "a text was split: " << line.substr(0, 40);
    const int which = line[0] == 'e' ? 0 : 1;
    const std::size_t n = number_after(line, 1);
    ASSERT_GE(n, next[which]) << "out of order: " << line.substr(0, 40);
    const int i = static_cast<int>(n) * 2 + which;
    ASSERT_EQ(line.size(), size_of(i)) << "a text was split: " << line.substr(0, 40);
    ASSERT_EQ(line.find_first_not_of(line[0], line.find(' ') + 1), std::string::npos) << "texts interleaved";
    next[which] = n + 1;
    ++kept;
  }
  EXPECT_EQ(kept + lost, static_cast<std::size_t>(kTexts)) << "texts lost beyond the counted drops";
  EXPECT_GT(lost, 0u) << "the limit was never reached: the test proves nothing";
}

// A terminal whose reader never reads (a pty's master left alone): the writer is not held.
TEST(ConsoleWriter, AFullTerminalHoldsNothingUp) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int tty = ::open(::ptsname(master), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(tty, 0);
  Pipe other;
  Reader other_reader(other.r);
  CloseAtEnd close_other{other};
  {
    base::ConsoleWriter writer("test-writer");
    base::ConsoleQueue term(writer, tty, plain);
    base::ConsoleQueue fast(writer, other.w, plain);
    // Far more than a terminal buffers.
    const std::string text(999, 't');
    for (int i = 0; i < 1000; ++i) term.write(text + "\n");
    EXPECT_FALSE(term.drain(Clock::now() + 500ms)) << "the terminal took everything";
    std::promise<void> ran;
    writer.post([&ran] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready) << "a job waited for the full terminal";
    for (int i = 0; i < 100; ++i) fast.write("fast " + std::to_string(i) + "\n");
    EXPECT_TRUE(fast.drain(Clock::now() + 5s)) << "another pipe waited for the full terminal";
    // Hung up: the rest fails and is dropped, so the queue can end.
    ::close(master);
    EXPECT_TRUE(term.drain(Clock::now() + 10s));
  }
  ::close(tty);
  other.close_write();
  EXPECT_EQ(lines_of(other_reader.finish()).size(), 100u);
}

// The child program (tests/base_console_child.cpp), with its standard output and error on pipes.
struct Child {
  Pipe in, out, err, handed;
  pid_t pid = -1;

  Child(int count, int size, bool wait, int status) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.r, 0);
    posix_spawn_file_actions_adddup2(&actions, out.w, 1);
    posix_spawn_file_actions_adddup2(&actions, err.w, 2);
    posix_spawn_file_actions_adddup2(&actions, handed.w, 3);
    std::vector<std::string> args = {CONSOLE_CHILD, std::to_string(count), std::to_string(size), wait ? "1" : "0",
                                     std::to_string(status)};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid, CONSOLE_CHILD, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    in.close_read();
    out.close_write();
    err.close_write();
    handed.close_write();
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Its exit status, or nothing when it still runs after `timeout`.
  std::optional<int> wait_exit(std::chrono::seconds timeout) {
    for (auto until = Clock::now() + timeout; Clock::now() < until; std::this_thread::sleep_for(5ms)) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    return std::nullopt;
  }
};

// Whether `lines` are the child's texts `first` to `first` + `lines.size()`, with `prefix`
// (the log's is 20 characters) before each.
void expect_child_texts(const std::vector<std::string>& lines, char mark, std::size_t prefix, std::size_t size) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].size(), prefix + size - 1) << "line " << i;
    ASSERT_EQ(lines[i].substr(prefix, 1 + std::to_string(i).size() + 1), mark + std::to_string(i) + " ")
        << "line " << i;
  }
}

TEST(ConsoleExit, WritesAllThatIsQueuedForAReaderThatKeepsUp) {
  Child child(300, 200, false, 3);
  ASSERT_GT(child.pid, 0);
  Reader out(child.out.r), err(child.err.r);
  EXPECT_EQ(child.wait_exit(10s), 3);
  const std::vector<std::string> out_lines = lines_of(out.finish());
  const std::vector<std::string> err_lines = lines_of(err.finish());
  EXPECT_EQ(out_lines.size(), 300u);
  EXPECT_EQ(err_lines.size(), 300u);
  expect_child_texts(out_lines, 'o', 0, 200);
  expect_child_texts(err_lines, 'e', 20, 200);
}

TEST(ConsoleExit, EndsWithinItsBoundWhileNobodyReads) {
  // Far more than the pipes hold; nobody reads them until the child is gone.
  Child child(2000, 1000, false, 3);
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(child.wait_exit(5s), 3) << "the child waited on its unread output";
}

TEST(ConsoleExit, StandardQueuesDropPastAMebibyteAndSayHowManyOnceRead) {
  constexpr std::size_t kCount = 2000, kSize = 1000, kLimit = 1024 * 1024;
  Child child(kCount, kSize, true, 3);
  ASSERT_GT(child.pid, 0);
  char handed = 0;
  ASSERT_EQ(::read(child.handed.r, &handed, 1), 1) << "the child did not hand its texts over";
  Reader out(child.out.r), err(child.err.r);
  ASSERT_EQ(::write(child.in.w, "g", 1), 1);
  EXPECT_EQ(child.wait_exit(10s), 3);

  struct Stream {
    std::vector<std::string> lines;
    char mark;
    std::size_t prefix;
  };
  for (Stream s : {Stream{lines_of(out.finish()), 'o', 0}, Stream{lines_of(err.finish()), 'e', 20}}) {
    SCOPED_TRACE(std::string(1, s.mark));
    ASSERT_GE(s.lines.size(), 2u);
    const std::string notice = s.lines.back();
    s.lines.pop_back();
    expect_child_texts(s.lines, s.mark, s.prefix, kSize);
    ASSERT_GT(notice.size(), s.prefix);
    ASSERT_TRUE(notice.ends_with(" lines dropped: the output was not read")) << notice;
    if (s.prefix > 0) {
      EXPECT_EQ(notice.substr(0, 2), "20") << "not a log line: " << notice;
    }
    EXPECT_EQ(s.lines.size() + number_after(notice, s.prefix), kCount);
    const std::size_t kept = s.lines.size() * (kSize + s.prefix);
    EXPECT_GE(kept, kLimit);
    EXPECT_LE(kept, kLimit + kSize + s.prefix + 64 * 1024) << "more than the limit was kept";
  }
}

}  // namespace
