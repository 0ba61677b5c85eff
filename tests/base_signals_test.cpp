#include "base/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Every case runs in a child process of its own: signal dispositions are process-wide.
class StopSignals : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StopSignals, DefaultActionUntilArmed) {
  EXPECT_EXIT(
      {
        base::Chan<int> unused(1);
        ::raise(SIGTERM);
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

TEST_F(StopSignals, ArmedSignalsArriveInTheMailbox) {
  EXPECT_EXIT(
      {
        base::Chan<int> sc(1);
        base::notify_stop_signals(sc);
        ::raise(SIGTERM);
        int first = sc.receive();
        ::kill(::getpid(), SIGINT);
        int second = sc.receive();
        std::_Exit(first == SIGTERM && second == SIGINT ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(StopSignals, MailboxHoldsOneAndFurtherSignalsAreDropped) {
  EXPECT_EXIT(
      {
        static base::Chan<int> sc(1);
        base::notify_stop_signals(sc);
        // A second, roomy mailbox added after `sc` shows when delivery has passed `sc` by.
        static base::Chan<int> probe(8);
        base::notify_stop_signals(probe);
        ::raise(SIGTERM);
        ::raise(SIGINT);
        ::raise(SIGTERM);
        for (int i = 0; i < 3; ++i) probe.receive();
        std::optional<int> kept = sc.poll();
        std::optional<int> more = sc.poll();
        std::_Exit(kept == SIGTERM && !more ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
