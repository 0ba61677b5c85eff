// The dump handshake on the loop: the handler's request through the relay and the worker, the
// verdict's timing, two requests at once each served with its own write and verdict, unknown
// texts dropped, and the loop left free for other commands while a dump waits, also while its
// file's write blocks. The loops sleep on a fake clock that the test moves on whenever both are
// asleep and the loop has nothing else to do, so their half-second cycles pass at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "base/loop.hpp"
#include "base_capture.hpp"
#include "base_fake_clock.hpp"
#include "eventually.hpp"
#include "misc.hpp"
#include "mux_fake_session.hpp"
#include "temp_dir.hpp"
#include "x/mux/misc.hpp"
#include "x/mux/mux.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using FakeClock = base::testing::FakeClock;

// The relay and the worker: what sleeps on the dump's clock.
constexpr std::size_t kLoops = 2;

// On the loop: when both loops sleep and stay asleep while the loop runs what is ready (a reply's
// request, a verdict's hand-over), moves the clock on to the earliest of their deadlines.
asio::awaitable<bool> step(FakeClock& clock) {
  auto ex = co_await asio::this_coro::executor;
  for (int round = 0; round < 32; ++round) {
    if (clock.held() < kLoops) co_return false;
    co_await asio::post(ex, asio::use_awaitable);
  }
  const std::optional<FakeClock::Duration> next = clock.next_held();
  if (clock.held() < kLoops || !next) co_return false;
  clock.advance(*next);
  co_return true;
}

// Moves the dump's fake clock on from a thread of its own, for as long as it lives. While a loop
// is awake (the worker waiting for its file's write, say), the time stands still.
class FakeTime {
 public:
  FakeTime(asio::any_io_executor loop, FakeClock& clock)
      : thread_([this, loop, &clock] {
          while (!stop_) {
            if (!base::block_on(loop, step(clock))) std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        }) {}
  ~FakeTime() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Dump : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    dir_.enter();
    clock_.hold_sleeps(true);
    // The relay and the worker on the session's loop, as the bot starts them; they end with it.
    asio::co_spawn(fake_.session.executor(), m_.Handshake->CommMux(), asio::detached);
    asio::co_spawn(fake_.session.executor(), tovrin::CommMux(*m_.Handshake), asio::detached);
    time_.emplace(fake_.session.executor(), clock_);
  }
  void TearDown() override { time_.reset(); }

  // Now on the dump's clock, in seconds.
  double now() { return std::chrono::duration<double>(clock_.elapsed()).count(); }
  mux::DumpHandshake& handshake() { return *m_.Handshake; }

  FakeClock clock_;
  mux::Mux m_ = mux::New(clock_);
  fixtures::TempDir dir_{"tovrin-dump"};
  FakeSession fake_;  // its loop goes before the handshake and the clock its coroutines use
  std::optional<FakeTime> time_;
};

// How many of the dump's loops sleep right now; read on the loop.
asio::awaitable<std::size_t> asleep(FakeClock& clock) { co_return clock.held(); }

TEST_F(Dump, WritesTheFileAndPostsOk) {
  fs::create_directory("cfg");
  FakeSession& fake = fake_;
  mux::Context ctx;
  const double start = now();
  fake.run(m_.Dump(fake.session, FakeSession::message("10", "t!dump and more words").message, ctx));
  const double took = now() - start;
  EXPECT_EQ(fake.http->sent("10"), std::vector<std::string>{"Ok.\n"});
  EXPECT_EQ(fs::file_size(dir_ / "cfg/tovrin.cfg"), 18u);
  // The relay forwards at its next cycle, then sleeps a whole cycle before it looks for the
  // worker's answer.
  EXPECT_GE(took, 0.5);
  EXPECT_LE(took, 1.5);
  // Each loop sleeps half a second after every cycle, whatever the cycle did.
  const std::vector<FakeClock::Duration> sleeps = clock_.sleeps();
  EXPECT_GE(sleeps.size(), 2 * kLoops);
  for (FakeClock::Duration sleep : sleeps) EXPECT_EQ(sleep, std::chrono::milliseconds(500));
}

TEST_F(Dump, FailureGivesTheFailedVerdict) {
  FakeSession& fake = fake_;
  FdCapture out(1);
  const std::string verdict = base::block_on(fake.session.executor(), handshake().RequestDump());
  const std::string console = out.finish();
  EXPECT_EQ(verdict, "Dump Failed. Check Logs.");
  EXPECT_EQ(console,
            "Error opening config, see: config\n"
            "open ./cfg/tovrin.cfg: no such file or directory\n"
            "Error writing config, see: config\n"
            "invalid argument\n");
}

// Texts that neither loop knows are taken and dropped: the next dump is served as usual.
TEST_F(Dump, UnknownTextsAreDropped) {
  fs::create_directory("cfg");
  FakeSession& fake = fake_;
  auto put = [](mux::DumpHandshake& dump) -> boost::asio::awaitable<void> {
    co_await dump.TovrinChan.send("dump please");
    co_await dump.MuxChan.send("dump okay");
    co_return;
  };
  base::block_on(fake.session.executor(), put(handshake()));
  EXPECT_EQ(base::block_on(fake.session.executor(), handshake().RequestDump()), "Ok.");
  auto left = [](mux::DumpHandshake& dump) -> boost::asio::awaitable<std::size_t> {
    co_return dump.TovrinChan.buffered() + dump.MuxChan.buffered();
  };
  EXPECT_EQ(base::block_on(fake.session.executor(), left(handshake())), 0u);
}

// The file is a named pipe, whose open waits for a reader: the write blocks until the test reads.
// Meanwhile the loop answers another command, and the dump ends with its own verdict afterwards.
TEST_F(Dump, AWriteThatBlocksHoldsUpNotTheLoop) {
  fs::create_directory("cfg");
  ASSERT_EQ(::mkfifo("cfg/tovrin.cfg", 0600), 0);
  // A reader that does not read yet, and the pipe full: the worker's write blocks.
  const int fd = ::open("cfg/tovrin.cfg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int filler = ::open("cfg/tovrin.cfg", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  std::size_t filled = 0;
  for (ssize_t w; (w = ::write(filler, std::string(4096, 'x').data(), 4096)) > 0;)
    filled += static_cast<std::size_t>(w);
  ::close(filler);
  FakeSession& fake = fake_;
  const mux::Mux& m = m_;
  const discord::MessageCreate dump = FakeSession::message("10", "t!dump");
  std::atomic<bool> dump_done{false};
  boost::asio::co_spawn(
      fake.session.executor(),
      [](const mux::Mux& m, discord::Session& ds, const discord::Message& dm,
         std::atomic<bool>& done) -> boost::asio::awaitable<void> {
        mux::Context ctx;
        co_await m.Dump(ds, dm, ctx);
        done = true;
      }(m, fake.session, dump.message, dump_done),
      boost::asio::detached);
  // Wait until the worker's write is under way (it waits for this end to read: the worker stays
  // awake, and the time stands still), then ask the loop for something else while it stays blocked.
  auto loops_asleep = [&] { return base::block_on(fake.session.executor(), asleep(clock_)); };
  ASSERT_TRUE(fixtures::eventually([&] { return loops_asleep() == kLoops - 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(loops_asleep(), kLoops - 1) << "the worker is not held up by its write";
  EXPECT_FALSE(dump_done);
  std::future<void> other = boost::asio::post(fake.session.executor(), boost::asio::use_future);
  const bool loop_free = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Reading ends the write whatever happened (within the write's limit of 5 s).
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string got(filled + 64, '\0');
  std::size_t n = 0;
  for (ssize_t r; (r = ::read(fd, got.data() + n, got.size() - n)) > 0;) n += static_cast<std::size_t>(r);
  ::close(fd);
  got.resize(n);
  EXPECT_TRUE(loop_free) << "the loop waited for the file";
  ASSERT_GE(got.size(), filled);
  EXPECT_EQ(got.substr(filled), "{\"LastChange\":\"\"}\n");
  EXPECT_TRUE(fixtures::eventually([&] { return dump_done.load(); }));
  EXPECT_EQ(fake.http->sent("10"), std::vector<std::string>{"Ok.\n"});
}

struct Done {
  std::string verdict;
  FakeClock::TimePoint at;
};

// One request on the loop. The first request to finish takes the directory away, which only the
// second request's write can notice: so each verdict belongs to its own write.
boost::asio::awaitable<void> request(mux::DumpHandshake& dump, fs::path cfg, std::vector<Done>& done) {
  std::string verdict = co_await dump.RequestDump();
  const FakeClock::TimePoint at = dump.clock().now();
  if (done.empty()) fs::remove_all(cfg);
  done.push_back({std::move(verdict), at});
}

// Starts both requests on the loop, in this order, and waits for both.
boost::asio::awaitable<void> two_requests(mux::DumpHandshake& dump, fs::path cfg, std::vector<Done>& done) {
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::co_spawn(ex, request(dump, cfg, done), boost::asio::detached);
  co_await boost::asio::post(ex, boost::asio::use_awaitable);  // the other one asks first
  co_await request(dump, cfg, done);
  // Second in line for the lock, this one ends last.
}

TEST_F(Dump, TwoRequestsAreServedOneAfterTheOther) {
  fs::create_directory("cfg");
  FakeSession& fake = fake_;
  std::vector<Done> done;  // written on the loop only
  FdCapture out(1);
  fake.run(two_requests(handshake(), dir_ / "cfg", done));
  const std::string console = out.finish();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].verdict, "Ok.");
  EXPECT_EQ(done[1].verdict, "Dump Failed. Check Logs.");
  EXPECT_GE(std::chrono::duration<double>(done[1].at - done[0].at).count(), 0.5);
  EXPECT_NE(console.find("Error opening config, see: config\n"), std::string::npos) << console;
}

// Posts help into channel 20 while the dump waits; gives back when help's reply was sent, and
// whether the dump had ended by then.
boost::asio::awaitable<bool> help_during_dump(const mux::Mux& m, discord::Session& ds, const discord::Message& dump,
                                              const discord::Message& help, std::atomic<bool>& dump_done) {
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::co_spawn(
      ex,
      [](const mux::Mux& m, discord::Session& ds, const discord::Message& dm,
         std::atomic<bool>& dump_done) -> boost::asio::awaitable<void> {
        mux::Context ctx;
        co_await m.Dump(ds, dm, ctx);
        dump_done = true;
      }(m, ds, dump, dump_done),
      boost::asio::detached);
  // Behind the dump on the loop: the dump has made its offer and waits, suspended.
  co_await boost::asio::post(ex, boost::asio::use_awaitable);
  mux::Context ctx;
  ctx.IsPrivate = true;
  co_await m.Help(ds, help, ctx);
  co_return dump_done.load();
}

TEST_F(Dump, AWaitingDumpHoldsUpNoOtherCommand) {
  fs::create_directory("cfg");
  FakeSession& fake = fake_;
  mux::Mux m = m_;  // a copy shares the handshake
  m.Route("dump", "Dump config to file.", nullptr);
  const discord::MessageCreate dump = FakeSession::message("10", "t!dump");
  const discord::MessageCreate help = FakeSession::message("20", "help");
  std::atomic<bool> dump_done{false};
  const bool dump_first =
      base::block_on(fake.session.executor(), help_during_dump(m, fake.session, dump.message, help.message, dump_done));
  EXPECT_FALSE(dump_first) << "help waited for the dump's verdict";
  EXPECT_EQ(fake.http->sent("20").size(), 1u);
  // The dump still gets its verdict afterwards (the relay's cycle is half a second).
  EXPECT_TRUE(fixtures::eventually([&] { return dump_done.load(); }));
  EXPECT_EQ(fake.http->sent("10"), std::vector<std::string>{"Ok.\n"});
}

}  // namespace
