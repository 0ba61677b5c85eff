// The reader against a real Mercurial web server: `hg serve` on 127.0.0.1 publishing a small
// repository made in a temporary folder, under the same path as the plan9front commit log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base_fake_clock.hpp"
#include "feed/feed.hpp"
#include "feed/http_get.hpp"
#include "http_loop_fetcher.hpp"
#include "temp_dir.hpp"

// Publishes a throwaway repository with `hg serve` and checks that the reader turns its commit log
// into a feed and later appends only what is new. The fixture makes the repository with three
// commits, starts the server as a child process and learns its address from the first line it
// prints. The test then fetches, commits once more, advances a fake clock and refreshes. Two ways
// of running hg share one spawn step: one reads the output to its end, the other leaves the child
// running until the fixture stops it.
extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The environment of every hg run: no user configuration, a fixed user, plain output.
std::vector<std::string> hg_environment() {
  // Keyed by name, so the settings below replace inherited values instead of standing beside them.
  // The split is at the first '=', so "A=b=c" gives A the value "b=c".
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  vars["HGRCPATH"] = "";
  vars["HGPLAIN"] = "1";
  vars["HGUSER"] = "Glenda <glenda@example.org>";
  vars["HGENCODING"] = "UTF-8";
  std::vector<std::string> out;
  for (auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

// Starts `argv` with its standard output (and error) on a pipe; returns the pid and the read end.
std::pair<pid_t, int> spawn(const std::vector<std::string>& argv) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of this child and later ones. The copies made on
  // descriptors 1 and 2 don't carry the flag, so the child's output stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) return {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> args, env;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Static, so the strings that `env` points into are built once and outlive each call.
  static const std::vector<std::string> environment = hg_environment();
  for (auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or reading the pipe would never reach end of file and
  // `run` would hang.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return {-1, -1};
  }
  return {pid, fds[0]};
}

// Runs a command to its end; its output, or nullopt when it failed.
std::optional<std::string> run(const std::vector<std::string>& argv) {
  auto [pid, out] = spawn(argv);
  if (pid < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  // Reading comes before waiting: a child with more output than the pipe holds would block on its
  // write and never exit.
  for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) text.append(buf, n);
  close(out);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // Names the first two arguments, so `argv` needs at least two.
    ADD_FAILURE() << argv[0] << " " << argv[1] << " failed: " << text;
    return std::nullopt;
  }
  return text;
}

class HgServe : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    repo_ = (dir_ / "plan9front").string();
    ASSERT_TRUE(run({"hg", "init", repo_})) << "is Mercurial installed (scripts/deps)?";
    for (int i = 1; i <= 3; ++i) commit("change " + std::to_string(i));

    // Port 0: the server picks a free one and says which.
    auto [pid, out] = spawn({"hg", "serve", "-R", repo_, "-a", "127.0.0.1", "-p", "0", "--prefix", "hg/plan9front",
                             "-A", (dir_ / "access.log").string(), "-E", (dir_ / "error.log").string()});
    ASSERT_GT(pid, 0);
    // Stored before the checks below, so that TearDown stops the server even when one of them ends
    // SetUp early.
    server_ = pid;
    server_output_ = out;
    std::string line = first_line(out, 30s);
    auto at = line.find("bound to 127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << line;
    address_ = "http://127.0.0.1:" + line.substr(at + 19, line.find(')', at) - at - 19) + "/hg/plan9front/rss-log";
  }

  // Runs after a failed SetUp too, where -1 marks what was never started or opened.
  void TearDown() override {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      // Reaps the child, so that it is gone before the fixture's members, the temporary folder
      // among them, are destroyed.
      waitpid(server_, nullptr, 0);
    }
    if (server_output_ >= 0) close(server_output_);
  }

  void commit(const std::string& message) {
    // The appended line gives each commit a change to record, and the temporary stream closes at
    // the end of the statement, before hg reads the file. `-A` below adds the file the first time.
    std::ofstream(fs::path(repo_) / "log.txt", std::ios::app) << message << "\n";
    ASSERT_TRUE(run({"hg", "-R", repo_, "commit", "-A", "-q", "-m", message}));
  }

  // The repository's changesets, newest first, as the feed lists them.
  std::vector<std::string> changesets() {
    auto out = run({"hg", "-R", repo_, "log", "--template", "{node|short}\n"});
    std::vector<std::string> nodes;
    std::istringstream in(out.value_or(""));
    for (std::string n; std::getline(in, n);) nodes.push_back(n);
    return nodes;
  }

  // Polls before each one-byte read, so a silent server can't hold the test past `limit`. On a
  // timeout, an error or end of file it returns what has arrived, possibly nothing.
  static std::string first_line(int fd, std::chrono::milliseconds limit) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char c;
      if (read(fd, &c, 1) != 1) break;
      line += c;
    }
    return line;
  }

  // The changeset each item stands for: the end of its address.
  static std::vector<std::string> item_nodes(const feed::Feed& f) {
    std::vector<std::string> nodes;
    for (const auto& item : f.items) nodes.push_back(item.id.substr(item.id.rfind('/') + 1));
    return nodes;
  }

  fixtures::LoopFetcher http_{feed::fetch_settings()};
  fixtures::TempDir temp_dir_{"feed-hg-test"};
  // Refers to the member above, which must therefore be declared first.
  const fs::path& dir_ = temp_dir_.path();
  std::string repo_, address_;
  pid_t server_ = -1;
  int server_output_ = -1;
};

TEST_F(HgServe, TheCommitLogHasOneItemPerChangeset) {
  base::testing::FakeClock clock{feed::Time{} + std::chrono::hours(24 * 1000) + 9h};
  // The time stands still during the fetch, so the expected refresh time below can be exact.
  feed::Time now = clock.now();
  auto f = http_.run(feed::fetch(http_.fetcher(), address_, clock));
  ASSERT_TRUE(f) << f.error().text;
  EXPECT_EQ(f->format, feed::Format::rss2);
  EXPECT_EQ(f->title, "/hg/plan9front Changelog");
  EXPECT_EQ(item_nodes(*f), changesets());
  ASSERT_EQ(f->items.size(), 3u);
  EXPECT_EQ(f->items[0].title, "[default] change 3");
  EXPECT_EQ(f->items[0].link, f->items[0].id);
  EXPECT_FALSE(f->items[0].published.empty());
  EXPECT_EQ(f->earliest_refresh, now + 10min);

  // A new changeset arrives; the refresh after the watcher's wait appends just that one.
  std::vector<std::string> before = item_nodes(*f);
  // The message holds a dash and an accented letter in UTF-8, to show that they come through hg
  // and the feed unchanged.
  commit("change 4 \xe2\x80\x94 caf\xc3\xa9");
  std::vector<std::string> after = changesets();
  ASSERT_EQ(after.size(), 4u);
  // 1000 s is 16 min 40 s, past the 10 minutes checked above, so the refresh is allowed.
  clock.advance(1000s);
  now = clock.now();
  auto refreshed = http_.run(feed::refresh(http_.fetcher(), *f, clock));
  ASSERT_TRUE(refreshed) << refreshed.error().text;
  // The log lists the new changeset first, but the feed takes it at its end: 3, 2, 1 becomes 3, 2,
  // 1, 4.
  before.push_back(after.front());
  EXPECT_EQ(item_nodes(*f), before);
  EXPECT_EQ(f->items.back().title, "[default] change 4 \xe2\x80\x94 caf\xc3\xa9");
  EXPECT_EQ(f->earliest_refresh, now + 10min);
}

}  // namespace
