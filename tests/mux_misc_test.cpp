// The dump handshake: the handler's request through the relay and the worker, the verdict's
// timing, and two requests at once each served with its own write and verdict.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base_capture.hpp"
#include "misc.hpp"
#include "mux_fake_session.hpp"
#include "temp_dir.hpp"
#include "x/mux/misc.hpp"
#include "x/mux/mux.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The relay and the worker run for the rest of the test process, as in the bot.
void start_loops() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::thread(mux::CommMux).detach();
    std::thread(tovrin::CommMux).detach();
  });
}

class Dump : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    dir_.enter();
    start_loops();
  }
  fixtures::TempDir dir_{"tovrin-dump"};
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST_F(Dump, WritesTheFileAndPostsOk) {
  fs::create_directory("cfg");
  FakeSession fake;
  mux::Mux m = mux::New();
  mux::Context ctx;
  const auto start = Clock::now();
  m.Dump(fake.session, FakeSession::message("10", "t!dump and more words").message, ctx);
  const double took = seconds_since(start);
  EXPECT_EQ(fake.http->sent("10"), std::vector<std::string>{"Ok.\n"});
  EXPECT_EQ(fs::file_size(dir_ / "cfg/tovrin.cfg"), 18u);
  // The relay forwards at its next cycle, then sleeps a whole cycle before it looks for the
  // worker's answer.
  EXPECT_GE(took, 0.5);
  EXPECT_LE(took, 1.5 + 0.25);
}

TEST_F(Dump, FailureGivesTheFailedVerdict) {
  FdCapture out(1);
  const std::string verdict = mux::RequestDump();
  const std::string console = out.finish();
  EXPECT_EQ(verdict, "Dump Failed. Check Logs.");
  EXPECT_EQ(console,
            "Error opening config, see: config\n"
            "open ./cfg/tovrin.cfg: no such file or directory\n"
            "Error writing config, see: config\n"
            "invalid argument\n");
}

TEST_F(Dump, TwoRequestsAreServedOneAfterTheOther) {
  fs::create_directory("cfg");
  struct Done {
    std::string verdict;
    Clock::time_point at;
  };
  std::mutex mutex;
  std::vector<Done> done;
  // The first request to finish takes the directory away, which only the second request's
  // write can notice: so each verdict belongs to its own write.
  auto request = [&] {
    std::string verdict = mux::RequestDump();
    const Clock::time_point at = Clock::now();  // before the directory's removal can delay it
    std::lock_guard lock(mutex);
    if (done.empty()) fs::remove_all(dir_ / "cfg");
    done.push_back({verdict, at});
  };
  FdCapture out(1);
  std::thread a(request);
  std::thread b(request);
  a.join();
  b.join();
  const std::string console = out.finish();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].verdict, "Ok.");
  EXPECT_EQ(done[1].verdict, "Dump Failed. Check Logs.");
  EXPECT_GE(std::chrono::duration<double>(done[1].at - done[0].at).count(), 0.5);
  EXPECT_NE(console.find("Error opening config, see: config\n"), std::string::npos) << console;
}

}  // namespace
