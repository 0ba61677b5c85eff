#include "base/chan.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "base/loop.hpp"
#include "loop_thread.hpp"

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

// Coroutines on one loop, which must never block it.

namespace asio = boost::asio;

// Records what one waiting coroutine got, and when its wait ended.
struct Outcome {
  std::atomic<bool> done{false};
  std::optional<std::string> value;  // written on the loop before `done`
};

asio::awaitable<void> receive_into(base::Chan<std::string>& c, Outcome& out) {
  out.value = co_await c.async_receive();
  out.done = true;
}

asio::awaitable<void> send_then_mark(base::Chan<std::string>& c, std::string value, Outcome& out) {
  co_await c.async_send(std::move(value));
  out.done = true;
}

// True once the loop has run a piece of work posted now: the loop is not held up.
bool loop_answers(fixtures::LoopThread& loop) {
  return base::block_on(loop.executor(), []() -> asio::awaitable<bool> { co_return true; }());
}

TEST(ChanCoroutine, WaitingReceiverIsWokenByAThread) {
  // Each way a thread can hand a value over to a suspended receiver.
  struct Case {
    const char* name;
    std::size_t capacity;
    bool blocking_send;
  };
  for (const Case& c : {Case{"rendezvous, send", 0, true}, Case{"rendezvous, try_send", 0, false},
                        Case{"buffered, send", 2, true}, Case{"buffered, try_send", 2, false}}) {
    SCOPED_TRACE(c.name);
    fixtures::LoopThread loop;
    base::Chan<std::string> chan(c.capacity);
    Outcome out;
    asio::co_spawn(loop.executor(), receive_into(chan, out), asio::detached);
    ASSERT_TRUE(eventually([&] { return chan.waiting() == 1; }));
    EXPECT_TRUE(loop_answers(loop)) << "the waiting receiver holds up its loop";
    EXPECT_FALSE(out.done);
    if (c.blocking_send) {
      chan.send("woken");
    } else {
      EXPECT_TRUE(chan.try_send("woken"));
    }
    ASSERT_TRUE(eventually([&] { return out.done.load(); }));
    EXPECT_EQ(out.value, "woken");
    EXPECT_EQ(chan.poll(), std::nullopt) << "the value went to the receiver, not the buffer";
  }
}

TEST(ChanCoroutine, RendezvousSendCompletesOnlyWhenAThreadTakes) {
  // The taking side: a poll (as the relay's) or a blocking receive.
  for (bool by_poll : {true, false}) {
    SCOPED_TRACE(by_poll ? "poll" : "receive");
    fixtures::LoopThread loop;
    base::Chan<std::string> chan(0);
    Outcome out;
    asio::co_spawn(loop.executor(), send_then_mark(chan, "offer", out), asio::detached);
    ASSERT_TRUE(eventually([&] { return chan.waiting() == 1; }));
    EXPECT_TRUE(loop_answers(loop));
    std::this_thread::sleep_for(20ms);  // lets a faulty send complete early
    EXPECT_FALSE(out.done);
    EXPECT_EQ(by_poll ? chan.poll() : std::optional<std::string>(chan.receive()), "offer");
    ASSERT_TRUE(eventually([&] { return out.done.load(); }));
    EXPECT_EQ(chan.waiting(), 0u);
  }
}

TEST(ChanCoroutine, FullMailboxSendWaitsForRoom) {
  fixtures::LoopThread loop;
  base::Chan<std::string> chan(1);
  Outcome out;
  base::block_on(loop.executor(), chan.async_send("first"));  // room: completes at once
  asio::co_spawn(loop.executor(), send_then_mark(chan, "second", out), asio::detached);
  ASSERT_TRUE(eventually([&] { return chan.waiting() == 1; }));
  EXPECT_FALSE(out.done);
  EXPECT_EQ(chan.receive(), "first");
  ASSERT_TRUE(eventually([&] { return out.done.load(); }));
  EXPECT_EQ(chan.poll(), "second");
}

TEST(ChanCoroutine, CoroutinesAndThreadsServedInOneOrder) {
  // A coroutine, a thread, another coroutine, each queued only after the one before it.
  fixtures::LoopThread loop;
  {
    SCOPED_TRACE("receivers");
    base::Chan<std::string> chan(0);
    Outcome first, third;
    std::string second;
    asio::co_spawn(loop.executor(), receive_into(chan, first), asio::detached);
    ASSERT_TRUE(eventually([&] { return chan.waiting() == 1; }));
    std::thread thread([&] { second = chan.receive(); });
    ASSERT_TRUE(eventually([&] { return chan.waiting() == 2; }));
    asio::co_spawn(loop.executor(), receive_into(chan, third), asio::detached);
    ASSERT_TRUE(eventually([&] { return chan.waiting() == 3; }));
    for (const char* value : {"1", "2", "3"}) chan.send(value);
    thread.join();
    ASSERT_TRUE(eventually([&] { return first.done && third.done; }));
    EXPECT_EQ(first.value, "1");
    EXPECT_EQ(second, "2");
    EXPECT_EQ(third.value, "3");
  }
  {
    SCOPED_TRACE("senders");
    base::Chan<std::string> chan(0);
    Outcome first, third;
    asio::co_spawn(loop.executor(), send_then_mark(chan, "1", first), asio::detached);
    ASSERT_TRUE(eventually([&] { return chan.waiting() == 1; }));
    std::thread thread([&] { chan.send("2"); });
    ASSERT_TRUE(eventually([&] { return chan.waiting() == 2; }));
    asio::co_spawn(loop.executor(), send_then_mark(chan, "3", third), asio::detached);
    ASSERT_TRUE(eventually([&] { return chan.waiting() == 3; }));
    std::vector<std::optional<std::string>> got;
    for (int i = 0; i < 3; ++i) got.push_back(chan.poll());
    thread.join();
    EXPECT_EQ(got, (std::vector<std::optional<std::string>>{"1", "2", "3"}));
    ASSERT_TRUE(eventually([&] { return first.done && third.done; }));
  }
}

TEST(ChanCoroutine, TwoCoroutinesOnOneLoopMeet) {
  // Both sides suspended on the same thread: neither may block it.
  fixtures::LoopThread loop;
  base::Chan<std::string> chan(0);
  Outcome got;
  asio::co_spawn(loop.executor(), receive_into(chan, got), asio::detached);
  base::block_on(loop.executor(), chan.async_send("across"));
  ASSERT_TRUE(eventually([&] { return got.done.load(); }));
  EXPECT_EQ(got.value, "across");
}

// Many coroutine senders on a loop, taken by threads that block and threads that poll, and
// many coroutine receivers fed by threads: no value lost or doubled, each sender's in order.
class ChanCoroutineManyToMany : public ::testing::TestWithParam<std::size_t> {};

asio::awaitable<void> send_all(base::Chan<std::pair<int, int>>& c, int s, int each) {
  for (int i = 0; i < each; ++i) co_await c.async_send({s, i});
}

asio::awaitable<void> receive_all(base::Chan<std::pair<int, int>>& c, int count, std::vector<std::pair<int, int>>& got,
                                  std::atomic<int>& ended) {
  for (int i = 0; i < count; ++i) got.push_back(co_await c.async_receive());
  ++ended;
}

TEST_P(ChanCoroutineManyToMany, NoLossNoDuplicateOrderPerSender) {
  constexpr int kSenders = 4, kEach = 1000;
  fixtures::LoopThread loop;
  base::Chan<std::pair<int, int>> to_threads(GetParam()), to_coroutines(GetParam());
  std::vector<std::vector<std::pair<int, int>>> got(2 * kSenders);
  std::atomic<int> ended{0};
  for (int s = 0; s < kSenders; ++s) {
    asio::co_spawn(loop.executor(), send_all(to_threads, s, kEach), asio::detached);
    asio::co_spawn(loop.executor(), receive_all(to_coroutines, kEach, got[kSenders + s], ended), asio::detached);
  }
  std::vector<std::thread> threads;
  for (int r = 0; r < kSenders; ++r) {
    threads.emplace_back([&, r] {
      for (int i = 0; i < kEach; ++i) {
        if (r % 2 == 0) {
          got[r].push_back(to_threads.receive());
        } else {
          std::optional<std::pair<int, int>> v;
          while (!(v = to_threads.poll())) std::this_thread::yield();
          got[r].push_back(*v);
        }
      }
    });
    threads.emplace_back([&, r] {
      for (int i = 0; i < kEach; ++i) to_coroutines.send({r, i});
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(eventually([&] { return ended == kSenders; }));

  for (int half = 0; half < 2; ++half) {
    std::map<std::pair<int, int>, int> seen;
    for (int r = half * kSenders; r < (half + 1) * kSenders; ++r) {
      std::vector<int> last(kSenders, -1);
      for (auto [s, i] : got[r]) {
        ++seen[{s, i}];
        EXPECT_LT(last[s], i) << "sender " << s << " out of order";
        last[s] = i;
      }
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kSenders * kEach)) << (half ? "to coroutines" : "to threads");
    for (const auto& [value, count] : seen) EXPECT_EQ(count, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Capacities, ChanCoroutineManyToMany, ::testing::Values(0, 1, 5));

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
