#include "base/chan.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Repeats `attempt` until it returns true or ten seconds pass; false on time-out.
template <class F>
bool eventually(F attempt) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (attempt()) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(Chan, BufferedKeepsOrderAndRefusesWhenFull) {
  base::Chan<std::string> c(3);
  EXPECT_TRUE(c.try_send("a"));
  c.send("b");
  EXPECT_TRUE(c.try_send("c"));
  EXPECT_FALSE(c.try_send("d"));
  EXPECT_EQ(c.poll(), "a");
  EXPECT_EQ(c.receive(), "b");
  EXPECT_TRUE(c.try_send("e"));
  EXPECT_EQ(c.poll(), "c");
  EXPECT_EQ(c.poll(), "e");
  EXPECT_EQ(c.poll(), std::nullopt);
}

TEST(Chan, SendBlocksWhileFullAndResumesInOrder) {
  base::Chan<int> c(1);
  c.send(1);
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    c.send(2);
    returned = true;
  });
  std::this_thread::sleep_for(50ms);  // lets a faulty send return early
  EXPECT_FALSE(returned);
  EXPECT_EQ(c.receive(), 1);
  sender.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(c.poll(), 2);
  EXPECT_EQ(c.poll(), std::nullopt);
}

TEST(Chan, RendezvousHoldsNothingWithoutAPartner) {
  base::Chan<std::string> c(0);
  EXPECT_FALSE(c.try_send("x"));
  EXPECT_EQ(c.poll(), std::nullopt);
}

TEST(Chan, RendezvousSendReturnsOnlyOnceTaken) {
  base::Chan<std::string> c(0);
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    c.send("hello");
    returned = true;
  });
  std::this_thread::sleep_for(50ms);
  bool returned_before_take = true;
  std::optional<std::string> got;
  ASSERT_TRUE(eventually([&] {
    returned_before_take = returned;
    got = c.poll();
    return got.has_value();
  }));
  EXPECT_FALSE(returned_before_take);
  EXPECT_EQ(got, "hello");
  sender.join();
  EXPECT_TRUE(returned);
}

TEST(Chan, RendezvousTrySendReachesAWaitingReceiver) {
  base::Chan<std::string> c(0);
  std::string got;
  std::thread receiver([&] { got = c.receive(); });
  ASSERT_TRUE(eventually([&] { return c.try_send("verdict"); }));
  receiver.join();
  EXPECT_EQ(got, "verdict");
}

TEST(Chan, RendezvousRequestAndReplyBetweenTwoThreads) {
  // The dump handshake's shape: the asking side sends then receives on one rendezvous.
  base::Chan<std::string> c(0);
  std::string reply;
  std::thread asker([&] {
    c.send("");
    reply = c.receive();
  });
  std::optional<std::string> request;
  ASSERT_TRUE(eventually([&] { return (request = c.poll()).has_value(); }));
  EXPECT_EQ(request, "");
  c.send("Ok.");
  asker.join();
  EXPECT_EQ(reply, "Ok.");
}

// Many senders and receivers at once: every value arrives exactly once, and the values of one
// sender arrive in the order sent.
class ChanManyToMany : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ChanManyToMany, NoLossNoDuplicateOrderPerSender) {
  constexpr int kSenders = 4, kReceivers = 4, kEach = 2000;
  base::Chan<std::pair<int, int>> c(GetParam());
  std::vector<std::vector<std::pair<int, int>>> got(kReceivers);
  std::vector<std::thread> threads;
  for (int r = 0; r < kReceivers; ++r) {
    threads.emplace_back([&, r] {
      // Half the receivers block, half poll: both must see a consistent mailbox.
      for (int i = 0; i < kSenders * kEach / kReceivers; ++i) {
        if (r % 2 == 0) {
          got[r].push_back(c.receive());
        } else {
          std::optional<std::pair<int, int>> v;
          while (!(v = c.poll())) std::this_thread::yield();
          got[r].push_back(*v);
        }
      }
    });
  }
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) c.send({s, i});
    });
  }
  for (auto& t : threads) t.join();

  std::map<std::pair<int, int>, int> seen;
  for (const auto& values : got) {
    std::vector<int> last(kSenders, -1);
    for (auto [s, i] : values) {
      ++seen[{s, i}];
      EXPECT_LT(last[s], i) << "sender " << s << " out of order";
      last[s] = i;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kSenders * kEach));
  for (const auto& [value, count] : seen) EXPECT_EQ(count, 1);
  EXPECT_EQ(c.poll(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Capacities, ChanManyToMany, ::testing::Values(0, 1, 5));

TEST(PollEither, TakesWhicheverIsReady) {
  base::Chan<std::string> buffered(5);
  base::Chan<std::string> rendezvous(0);

  auto none = base::poll_either(buffered, rendezvous);
  EXPECT_EQ(none.which, 0);
  EXPECT_FALSE(none.first);
  EXPECT_FALSE(none.second);

  buffered.send("dump ok");
  auto one = base::poll_either(buffered, rendezvous);
  EXPECT_EQ(one.which, 1);
  EXPECT_EQ(one.first, "dump ok");
  EXPECT_FALSE(one.second);

  std::thread sender([&] { rendezvous.send("request"); });
  base::Polled<std::string, std::string> two;
  ASSERT_TRUE(eventually([&] { return (two = base::poll_either(buffered, rendezvous)).which != 0; }));
  sender.join();  // the sender's send returned
  EXPECT_EQ(two.which, 2);
  EXPECT_FALSE(two.first);
  EXPECT_EQ(two.second, "request");
}

TEST(PollEither, BothReadyChoosesFairlyAndLeavesTheOther) {
  base::Chan<std::string> a(5);
  base::Chan<int> b(1);
  a.send("a");
  b.send(7);
  constexpr int kTrials = 2000;
  int from_a = 0;
  for (int i = 0; i < kTrials; ++i) {
    auto p = base::poll_either(a, b);
    ASSERT_NE(p.which, 0);
    ASSERT_EQ(p.first.has_value(), p.which == 1);
    ASSERT_EQ(p.second.has_value(), p.which == 2);
    if (p.which == 1) {
      ++from_a;
      ASSERT_EQ(*p.first, "a");
      a.send("a");
    } else {
      ASSERT_EQ(*p.second, 7);
      b.send(7);
    }
    // After refilling the chosen one, each holds exactly its one value again: the other was
    // left untouched.
    ASSERT_EQ(a.poll(), "a");
    ASSERT_EQ(a.poll(), std::nullopt);
    ASSERT_EQ(b.poll(), 7);
    ASSERT_EQ(b.poll(), std::nullopt);
    a.send("a");
    b.send(7);
  }
  // Expected 1000 with a standard deviation of about 22: these bounds are nine deviations wide.
  EXPECT_GT(from_a, 800);
  EXPECT_LT(from_a, 1200);
}

}  // namespace
