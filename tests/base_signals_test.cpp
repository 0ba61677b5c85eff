#include "base/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "base/loop.hpp"
#include "base/mailbox.hpp"
#include "loop_thread.hpp"

namespace {

// Every case runs in a child process of its own: signal dispositions are process-wide. Each
// child's loop runs on a thread of its own, as the session's does, while the child's main thread
// waits on it and sends itself the signals.
class StopSignals : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StopSignals, DefaultActionUntilArmed) {
  EXPECT_EXIT(
      {
        fixtures::LoopThread loop;
        base::Mailbox<int> unused(1);
        ::kill(::getpid(), SIGTERM);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EXIT(
      {
        ::raise(SIGINT);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

TEST_F(StopSignals, ArmedSignalsArriveInTheMailboxOnTheLoop) {
  EXPECT_EXIT(
      {
        auto& loop = *new fixtures::LoopThread;  // the process ends with it running
        auto& sc = *new base::Mailbox<int>(1);
        base::block_on(loop.executor(), base::notify_stop_signals(sc));
        ::kill(::getpid(), SIGTERM);
        const int first = base::block_on(loop.executor(), sc.receive());
        ::kill(::getpid(), SIGINT);
        const int second = base::block_on(loop.executor(), sc.receive());
        std::_Exit(first == SIGTERM && second == SIGINT ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(StopSignals, MailboxHoldsOneAndFurtherSignalsAreDropped) {
  EXPECT_EXIT(
      {
        auto& loop = *new fixtures::LoopThread;
        auto& sc = *new base::Mailbox<int>(1);
        base::block_on(loop.executor(), base::notify_stop_signals(sc));
        // A second, roomy mailbox shows when every signal has been offered to both.
        auto& probe = *new base::Mailbox<int>(8);
        base::block_on(loop.executor(), base::notify_stop_signals(probe));
        for (int number : {SIGTERM, SIGINT, SIGTERM}) {
          ::kill(::getpid(), number);
          (void)base::block_on(loop.executor(), probe.receive());
        }
        auto polled = [&]() -> boost::asio::awaitable<std::optional<int>> { co_return sc.poll(); };
        const std::optional<int> kept = base::block_on(loop.executor(), polled());
        const std::optional<int> more = base::block_on(loop.executor(), polled());
        std::_Exit(kept == SIGTERM && !more ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
