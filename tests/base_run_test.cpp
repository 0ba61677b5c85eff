#include "base/run.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/as_values.hpp"
#include "base/loop.hpp"
#include "base_capture.hpp"
#include "loop_thread.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A temporary directory of scripts placed first on PATH for the length of one test, and a loop
// to run the programs on.
class RunProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    ::setenv("PATH", (dir_.string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  // Writes a file into `where` (default: the directory on PATH) and returns its path.
  fs::path script(const std::string& name, const std::string& body, fs::perms mode = fs::perms::owner_all,
                  std::optional<fs::path> where = {}) {
    fs::path p = where.value_or(dir_) / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << body;
    fs::permissions(p, mode);
    return p;
  }

  // One run on the loop, waited for by the test's thread.
  base::RunOutput run(std::string name, std::vector<std::string> args) {
    return base::block_on(loop_.executor(),
                          base::run_program_async(loop_.executor(), std::move(name), std::move(args)));
  }

  fixtures::LoopThread loop_;
  fixtures::TempDir temp_dir_{"tovrin-run"};
  const fs::path& dir_ = temp_dir_.path();
  std::string saved_path_;
};

TEST_F(RunProgram, CollectsOutputOfASuccessfulRun) {
  script("fortune", "#!/bin/sh\nprintf 'You will be lucky.\\n'\n");
  base::RunOutput r = run("fortune", {"/usr/share/mirror/plan9front/lib/quaz"});
  EXPECT_FALSE(r.error) << r.error->text;
  EXPECT_EQ(r.output, "You will be lucky.\n");
}

TEST_F(RunProgram, FailuresKeepTheOutputSoFar) {
  struct Case {
    std::string body;
    std::string output;
    std::string error;
  };
  const Case cases[] = {
      {"printf 'half a fortune'\nexit 1\n", "half a fortune", "exit status 1"},
      {"exit 42\n", "", "exit status 42"},
      {"printf before\nkill -KILL $$\n", "before", "signal: killed"},
      {"printf x\nkill -TERM $$\n", "x", "signal: terminated"},
  };
  for (const Case& c : cases) {
    script("prog", "#!/bin/sh\n" + c.body);
    base::RunOutput r = run("prog", {});
    EXPECT_EQ(r.output, c.output) << c.body;
    ASSERT_TRUE(r.error) << c.body;
    EXPECT_EQ(r.error->text, c.error) << c.body;
  }
}

TEST_F(RunProgram, NameNotOnThePath) {
  base::RunOutput r = run("tovrin-no-such-program", {"x"});
  EXPECT_EQ(r.output, "");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text, "exec: \"tovrin-no-such-program\": executable file not found in $PATH");
}

TEST_F(RunProgram, LookUpSkipsWhatCannotRunAndTakesTheFirstThatCan) {
  fs::path first = dir_ / "first", second = dir_ / "second", third = dir_ / "third";
  script("prog", "#!/bin/sh\necho not executable\n", fs::perms::owner_read | fs::perms::owner_write, first);
  fs::create_directories(second / "prog");  // a directory of that name
  script("prog", "#!/bin/sh\necho third\n", fs::perms::owner_all, third);
  script("prog", "#!/bin/sh\necho later\n", fs::perms::owner_all, dir_ / "fourth");
  ::setenv("PATH",
           (first.string() + ":" + second.string() + ":" + third.string() + ":" + (dir_ / "fourth").string()).c_str(),
           1);
  EXPECT_EQ(run("prog", {}).output, "third\n");
}

TEST_F(RunProgram, EmptyPathEntryIsTheWorkingDirectory) {
  script("prog", "#!/bin/sh\necho here\n");
  fs::path old = fs::current_path();
  fs::current_path(dir_);
  ::setenv("PATH", ("/nonexistent::" + saved_path_).c_str(), 1);
  base::RunOutput r = run("prog", {});
  fs::current_path(old);
  EXPECT_FALSE(r.error) << r.error->text;
  EXPECT_EQ(r.output, "here\n");
}

TEST_F(RunProgram, NameWithASlashIsRunAsGiven) {
  fs::path p = script("prog", "#!/bin/sh\necho direct\n", fs::perms::owner_all, dir_ / "elsewhere");
  EXPECT_EQ(run(p.string(), {}).output, "direct\n");

  base::RunOutput missing = run((dir_ / "missing").string(), {});
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->text, "fork/exec " + (dir_ / "missing").string() + ": no such file or directory");
}

TEST_F(RunProgram, ProgramThatCannotStart) {
  // Executable bits, but neither a script nor a binary: no shell steps in to read it.
  fs::path p = script("garbage", "\x01\x02\x03 not a program\n");
  base::RunOutput r = run("garbage", {});
  EXPECT_EQ(r.output, "");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text, "fork/exec " + p.string() + ": exec format error");
}

TEST_F(RunProgram, ArgumentsPassExactlyWithoutAShell) {
  script("args", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
  const std::vector<std::string> args = {"two words", "..", "'single'", "\"double\"", "$(echo x)", "*", "", "a\\b"};
  base::RunOutput r = run("args", args);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.output, "[two words][..]['single'][\"double\"][$(echo x)][*][][a\\b]");
}

TEST_F(RunProgram, ArgumentZeroIsTheNameAsGiven) {
  base::RunOutput r = run("cat", {"/proc/self/cmdline"});
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.output, std::string("cat\0/proc/self/cmdline\0", 23));
}

TEST_F(RunProgram, StandardInputIsEmptyAndStandardErrorIsDropped) {
  script("noisy", "#!/bin/sh\ncat\necho out\necho err >&2\n");
  FdCapture err(2);
  base::RunOutput r = run("noisy", {});
  EXPECT_EQ(err.finish(), "");
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.output, "out\n");
}

TEST_F(RunProgram, EnvironmentAndWorkingDirectoryAreInherited) {
  script("env", "#!/bin/sh\nprintf '%s %s' \"$TOVRIN_RUN_TEST\" \"$(pwd)\"\n");
  ::setenv("TOVRIN_RUN_TEST", "inherited", 1);
  base::RunOutput r = run("env", {});
  ::unsetenv("TOVRIN_RUN_TEST");
  EXPECT_EQ(r.output, "inherited " + fs::current_path().string());
}

TEST_F(RunProgram, LargeOutputArrivesWhole) {
  script("big", "#!/bin/sh\nhead -c 5000000 /dev/zero | tr '\\000' x\nprintf end\n");
  base::RunOutput r = run("big", {});
  EXPECT_FALSE(r.error);
  ASSERT_EQ(r.output.size(), 5000003u);
  EXPECT_EQ(r.output.find_first_not_of('x'), 5000000u);
  EXPECT_EQ(r.output.substr(5000000), "end");
}

// One run's check, as a coroutine of its own: `wrong` counts the runs that gave the wrong answer.
boost::asio::awaitable<void> echo_and_check(boost::asio::any_io_executor ex, std::string tag, int& wrong) {
  std::vector<std::string> args{tag};
  base::RunOutput r = co_await base::run_program_async(ex, "echoarg", std::move(args));
  if (r.error || r.output != tag) ++wrong;
}

// Starts `count` runs at once on the loop and waits until all have ended.
boost::asio::awaitable<int> many_echoes(boost::asio::any_io_executor ex, int count) {
  int wrong = 0, ended = 0;
  boost::asio::steady_timer all_ended(ex, boost::asio::steady_timer::time_point::max());
  for (int i = 0; i < count; ++i) {
    boost::asio::co_spawn(ex, echo_and_check(ex, "run-" + std::to_string(i), wrong), [&](std::exception_ptr) {
      if (++ended == count) all_ended.cancel();
    });
  }
  (void)co_await all_ended.async_wait(base::kAsValues);
  co_return wrong;
}

TEST_F(RunProgram, ManyAtOnceOnOneLoop) {
  script("echoarg", "#!/bin/sh\nprintf '%s' \"$1\"\n");
  EXPECT_EQ(base::block_on(loop_.executor(), many_echoes(loop_.executor(), 200)), 0);
}

TEST_F(RunProgram, SeveralThreadsWaitingOnOneLoop) {
  script("echoarg", "#!/bin/sh\nprintf '%s' \"$1\"\n");
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string tag = std::to_string(t) + "-" + std::to_string(i);
        base::RunOutput r = run("echoarg", {tag});
        if (r.error || r.output != tag) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST_F(RunProgram, TheLoopGoesOnWhileAProgramRuns) {
  // The program ends only once the loop has run a later piece of work that makes its file, so a
  // run that held up its loop would only see its own time-out.
  script("await",
         "#!/bin/sh\nn=0\nwhile [ ! -e \"$1\" ]; do\n  n=$((n+1))\n"
         "  [ $n -gt 1000 ] && { echo timed out; exit 1; }\n  sleep 0.01\ndone\necho seen\n");
  const fs::path flag = dir_ / "flag";
  base::RunOutput r = base::block_on(
      loop_.executor(), [](boost::asio::any_io_executor ex, fs::path flag) -> boost::asio::awaitable<base::RunOutput> {
        boost::asio::post(ex, [flag] { std::ofstream{flag}; });
        std::vector<std::string> args{flag.string()};
        co_return co_await base::run_program_async(ex, "await", std::move(args));
      }(loop_.executor(), flag));
  EXPECT_FALSE(r.error) << r.error->text;
  EXPECT_EQ(r.output, "seen\n");
}

// Polls until the running program that wrote its PID into `file` has become `sleep` and sits in
// its sleep (before that, its own start-up may still hold files such as the locale's open).
pid_t wait_for_sleeper(const fs::path& file) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t pid = 0;
    if (std::ifstream(file) >> pid && pid > 0) {
      std::string comm;
      std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), comm);
      long call = -1;
      std::ifstream("/proc/" + std::to_string(pid) + "/syscall") >> call;
      if (comm == "sleep" && (call == SYS_nanosleep || call == SYS_clock_nanosleep)) return pid;
    }
    std::this_thread::sleep_for(5ms);
  }
  return 0;
}

// The open descriptors of `pid`, each as "N -> target"; one that closes while it is read is left out.
std::vector<std::string> descriptors(pid_t pid) {
  std::vector<std::string> fds;
  std::error_code error;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    fs::path target = fs::read_symlink(e.path(), error);
    if (!error) fds.push_back(e.path().filename().string() + " -> " + target.string());
  }
  return fds;
}

TEST_F(RunProgram, ChildrenHoldNoDescriptorsOfOtherRuns) {
  // While one run reads its pipe, a second starts: it must hold only its own three descriptors,
  // none of the first run's pipe nor any other descriptor of this process.
  script("hold", "#!/bin/sh\necho $$ > \"$1\"\nexec sleep 60\n");
  fs::path first_pid = dir_ / "first.pid", second_pid = dir_ / "second.pid";
  base::RunOutput first_result, second_result;
  std::thread first([&] { first_result = run("hold", {first_pid.string()}); });
  pid_t a = wait_for_sleeper(first_pid);
  std::thread second([&] { second_result = run("hold", {second_pid.string()}); });
  pid_t b = wait_for_sleeper(second_pid);

  // The kernel names the process "sleep" a moment before exec closes the shell's own
  // close-on-exec descriptors, so the listing is read again until it holds three (a leak stays).
  std::vector<std::string> fds;
  for (auto deadline = std::chrono::steady_clock::now() + 2s; b > 0;) {
    fds = descriptors(b);
    if (fds.size() == 3 || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(5ms);
  }
  if (a > 0) ::kill(a, SIGKILL);
  if (b > 0) ::kill(b, SIGKILL);
  first.join();
  second.join();

  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(fds.size(), 3u) << ::testing::PrintToString(fds);
  ASSERT_TRUE(first_result.error);
  EXPECT_EQ(first_result.error->text, "signal: killed");
}

}  // namespace
