#include "base/mailbox.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "loop_run.hpp"

namespace {

namespace asio = boost::asio;
using fixtures::run_ready;

// The order in which coroutines got their values or finished their sends.
using Journal = std::vector<std::string>;

asio::awaitable<void> receive_into(base::Mailbox<std::string>& box, std::string name, Journal& journal) {
  std::string value = co_await box.receive();
  journal.push_back(name + ":" + value);
}

asio::awaitable<void> send_then_mark(base::Mailbox<std::string>& box, std::string value, Journal& journal) {
  co_await box.send(value);
  journal.push_back("sent " + value);
}

void spawn(asio::io_context& io, asio::awaitable<void> work) { asio::co_spawn(io, std::move(work), asio::detached); }

TEST(Mailbox, BufferedHoldsItsCapacityInOrderAndRefusesMore) {
  base::Mailbox<std::string> box(5);
  for (const char* v : {"a", "b", "c", "d", "e"}) EXPECT_TRUE(box.try_send(v)) << v;
  EXPECT_FALSE(box.try_send("f")) << "a sixth text fits in a mailbox of five";
  for (const char* v : {"a", "b", "c", "d", "e"}) EXPECT_EQ(box.poll(), v);
  EXPECT_EQ(box.poll(), std::nullopt);
}

TEST(Mailbox, SendWaitsWhileFullAndWaitersGoInTheOrderTheyCame) {
  asio::io_context io;
  base::Mailbox<std::string> box(1);
  Journal journal;
  ASSERT_TRUE(box.try_send("a"));
  spawn(io, send_then_mark(box, "b", journal));
  spawn(io, send_then_mark(box, "c", journal));
  run_ready(io);
  EXPECT_TRUE(journal.empty()) << "a send returned while the mailbox was full";
  EXPECT_EQ(box.waiting(), 2u);

  EXPECT_EQ(box.poll(), "a");  // b moves into the place
  EXPECT_EQ(box.buffered(), 1u);
  run_ready(io);
  EXPECT_EQ(journal, (Journal{"sent b"}));
  EXPECT_EQ(box.poll(), "b");
  EXPECT_EQ(box.poll(), "c");
  run_ready(io);
  EXPECT_EQ(journal, (Journal{"sent b", "sent c"}));
  EXPECT_EQ(box.waiting(), 0u);
}

TEST(Mailbox, RendezvousHandsOverOnlyToAPartnerWaiting) {
  asio::io_context io;
  base::Mailbox<std::string> box(0);
  Journal journal;
  EXPECT_FALSE(box.try_send("x")) << "nobody receives, and a rendezvous keeps nothing";
  EXPECT_EQ(box.poll(), std::nullopt) << "nobody sends";

  // A sender waits until its text is taken.
  spawn(io, send_then_mark(box, "one", journal));
  spawn(io, send_then_mark(box, "two", journal));
  run_ready(io);
  EXPECT_TRUE(journal.empty());
  EXPECT_EQ(box.poll(), "one");
  run_ready(io);
  EXPECT_EQ(journal, (Journal{"sent one"}));
  EXPECT_EQ(box.poll(), "two");
  run_ready(io);

  // Receivers wait too, and are served in the order they came.
  journal.clear();
  spawn(io, receive_into(box, "r1", journal));
  spawn(io, receive_into(box, "r2", journal));
  run_ready(io);
  EXPECT_EQ(box.waiting(), 2u);
  EXPECT_TRUE(box.try_send("p"));
  EXPECT_TRUE(box.try_send("q"));
  EXPECT_FALSE(box.try_send("r")) << "no receiver left";
  EXPECT_TRUE(journal.empty()) << "a waiter was resumed inside the sender";
  run_ready(io);
  EXPECT_EQ(journal, (Journal{"r1:p", "r2:q"}));
}

TEST(Mailbox, CoroutineSenderMeetsCoroutineReceiver) {
  asio::io_context io;
  base::Mailbox<std::string> box(0);
  Journal journal;
  spawn(io, receive_into(box, "r", journal));
  spawn(io, send_then_mark(box, "v", journal));
  run_ready(io);
  EXPECT_EQ(journal, (Journal{"sent v", "r:v"}));
  EXPECT_EQ(box.waiting(), 0u);
}

// A waiter whose coroutine goes with its loop leaves the queue: the next text goes to the buffer
// or to a live waiter, not to the one that is gone.
TEST(Mailbox, CoroutineDestroyedWhileWaitingIsUnlinked) {
  struct Case {
    const char* name;
    std::size_t capacity;
    bool receiver;
  };
  for (const Case& c : {Case{"receiver", 1, true}, Case{"rendezvous receiver", 0, true},
                        Case{"sender on a full mailbox", 1, false}, Case{"rendezvous sender", 0, false}}) {
    SCOPED_TRACE(c.name);
    base::Mailbox<std::string> box(c.capacity);
    Journal gone;
    {
      asio::io_context doomed;
      if (c.capacity == 1 && !c.receiver) {
        ASSERT_TRUE(box.try_send("full"));
      }
      if (c.receiver) {
        spawn(doomed, receive_into(box, "gone", gone));
      } else {
        spawn(doomed, send_then_mark(box, "lost", gone));
      }
      run_ready(doomed);
      ASSERT_EQ(box.waiting(), 1u);
    }  // the loop goes, and its suspended coroutine with it
    EXPECT_EQ(box.waiting(), 0u);
    EXPECT_TRUE(gone.empty());

    asio::io_context io;
    Journal journal;
    if (c.receiver) {
      spawn(io, receive_into(box, "live", journal));
      run_ready(io);
      EXPECT_TRUE(box.try_send("t"));
      run_ready(io);
      EXPECT_EQ(journal, (Journal{"live:t"}));
    } else {
      if (c.capacity == 1) {
        EXPECT_EQ(box.poll(), "full");
      }
      EXPECT_EQ(box.poll(), std::nullopt) << "the text of a sender that is gone";
    }
  }
}

TEST(PollEither, TakesWhicheverIsReady) {
  asio::io_context io;
  base::Mailbox<std::string> buffered(5);
  base::Mailbox<std::string> rendezvous(0);
  Journal journal;

  auto none = base::poll_either(buffered, rendezvous);
  EXPECT_EQ(none.which, 0);

  ASSERT_TRUE(buffered.try_send("dump ok"));
  auto one = base::poll_either(buffered, rendezvous);
  EXPECT_EQ(one.which, 1);
  EXPECT_EQ(one.first, "dump ok");
  EXPECT_FALSE(one.second);

  spawn(io, send_then_mark(rendezvous, "request", journal));
  run_ready(io);
  auto two = base::poll_either(buffered, rendezvous);
  EXPECT_EQ(two.which, 2);
  EXPECT_FALSE(two.first);
  EXPECT_EQ(two.second, "request");
  run_ready(io);
  EXPECT_EQ(journal, (Journal{"sent request"}));
}

TEST(PollEither, BothReadyChoosesFairlyAndLeavesTheOther) {
  base::Mailbox<std::string> a(5);
  base::Mailbox<int> b(1);
  constexpr int kTrials = 2000;
  int from_a = 0;
  for (int i = 0; i < kTrials; ++i) {
    ASSERT_TRUE(a.try_send("a"));
    ASSERT_TRUE(b.try_send(7));
    auto p = base::poll_either(a, b);
    ASSERT_NE(p.which, 0);
    ASSERT_EQ(p.first.has_value(), p.which == 1);
    ASSERT_EQ(p.second.has_value(), p.which == 2);
    from_a += p.which == 1 ? 1 : 0;
    // The other still holds its one value.
    ASSERT_EQ(a.buffered() + b.buffered(), 1u);
    (void)a.poll();
    (void)b.poll();
  }
  // Expected 1000 with a standard deviation of about 22: these bounds are nine deviations wide.
  EXPECT_GT(from_a, 800);
  EXPECT_LT(from_a, 1200);
}

}  // namespace
