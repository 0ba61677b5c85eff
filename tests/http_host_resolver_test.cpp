// The shared name look-ups on a loop of the test's own, with a look-up function that the tests
// slow down or hold: one look-up per host however many ask, hosts that never wait for each
// other, the kept result and when it goes, and waiters that give up alone.

#include "http/host_resolver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
// How a look-up ended, as its result's kind tells.
enum class Status { kFound, kFailed, kTimedOut, kCancelled, kOther };
// Sorts a result by its error kind, so tests can compare outcomes without reading texts. A kind
// not listed becomes kOther, which no test expects, so an unforeseen error fails the comparison
// rather than passing for kFailed.
Status status_of(const HostResolver::Resolved& resolved) {
  if (resolved) return Status::kFound;
  switch (resolved.error().kind) {
    case base::ErrorKind::kNotFound: return Status::kFailed;
    case base::ErrorKind::kTimedOut: return Status::kTimedOut;
    case base::ErrorKind::kCancelled: return Status::kCancelled;
    default: return Status::kOther;
  }
}
using SteadyClock = std::chrono::steady_clock;

// The single endpoint every successful faked look-up yields, whatever the host. Its port matches
// the "4242" the askers pass, though the fake ignores its port argument.
const asio::ip::tcp::endpoint kFound{asio::ip::make_address("127.0.0.1"), 4242};

// What the look-up threads did, shared with them: they may outlive a test's scope.
struct Probe {
  // Counted on entry, before the delay and the hold, so a look-up still stuck in either is already
  // included.
  std::atomic<int> lookups{0};
  std::atomic<int> finished{0};
  // Neither atomic nor read under the mutex, so a test must set it before its first look-up
  // starts.
  std::chrono::milliseconds delay{0};
  std::atomic<bool> fail{false};
  // Guards `held`, which the loop's thread changes while look-up threads test it.
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> held;  // hosts whose look-up waits until let go

  // Takes effect only for look-ups that have not yet passed their wait, so tests call it before
  // asking. Nobody is notified, as a new entry can't end a wait.
  void hold(const std::string& host) {
    std::lock_guard lock(mutex);
    held.insert(host);
  }
  void let_go(const std::string& host) {
    {
      std::lock_guard lock(mutex);
      held.erase(host);
    }
    // All are woken because look-ups of different hosts wait on the same condition variable:
    // waking just one might pick a thread whose host is still held.
    changed.notify_all();
  }
  void let_all_go() {
    {
      std::lock_guard lock(mutex);
      held.clear();
    }
    changed.notify_all();
  }
};

// The returned function owns a share of the probe, so the probe lives as long as any copy of the
// function does. The lifetime test relies on this when it watches use_count().
HostResolver::LookupFunction lookup_with(std::shared_ptr<Probe> probe) {
  return [probe](const std::string& host, const std::string&) -> base::Result<HostResolver::Endpoints> {
    ++probe->lookups;
    std::this_thread::sleep_for(probe->delay);
    {
      std::unique_lock lock(probe->mutex);
      // The predicate is tested before the first sleep, so a host that isn't held, or was let go
      // during the delay, passes straight through. A wake-up meant for another host goes back to
      // waiting.
      probe->changed.wait(lock, [&] { return !probe->held.contains(host); });
    }
    base::Result<HostResolver::Endpoints> result = HostResolver::Endpoints{kFound};
    if (probe->fail) result = base::fail("Host not found (authoritative)");
    {
      std::lock_guard lock(probe->mutex);
      ++probe->finished;
    }
    probe->changed.notify_all();
    return result;
  };
}

class HostResolverTest : public ::testing::Test {
 protected:
  // Frees look-ups still held when a test ends early, so their threads aren't left waiting for
  // good. It reaches just the current probe, not one a test has replaced.
  ~HostResolverTest() override { probe->let_all_go(); }

  // Runs `body` on the loop until everything it started has ended.
  template <class Body>
  void run(Body body) {
    // `body` stays alive as a parameter until run() returns, which a coroutine lambda needs: its
    // captures live in the lambda object, not in the coroutine's frame. An exception is rethrown
    // out of io.run() and so fails the test.
    asio::co_spawn(io, body(), [](std::exception_ptr failure) {
      if (failure) std::rethrow_exception(failure);
    });
    io.run();
    // run() leaves the context stopped once it is out of work; without the restart the next run()
    // would return at once.
    io.restart();
  }

  // One asker, with a timer of its own, waiting at most `limit`.
  asio::awaitable<HostResolver::Resolved> ask(std::string host, std::chrono::milliseconds limit = 5s) {
    asio::steady_timer timer(io);
    co_return co_await resolver->resolve(host, "4242", SteadyClock::now() + limit, timer);
  }

  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  asio::io_context io;
  // Declared after `io`, so it is destroyed first, while the loop its executor refers to still
  // exists.
  std::unique_ptr<HostResolver> resolver = std::make_unique<HostResolver>(io.get_executor(), lookup_with(probe));
};

// One shared look-up answers everybody after about 2 s, inside the 5 s deadline. Sixteen in a row
// would take 32 s, and sixteen in parallel would show in the count.
TEST_F(HostResolverTest, SixteenAskersAtOnceShareOneSlowLookUp) {
  probe->delay = 2s;
  const auto deadline = SteadyClock::now() + 5s;
  std::vector<HostResolver::Resolved> answers;
  std::vector<SteadyClock::time_point> answered_at;
  for (int i = 0; i < 16; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          asio::steady_timer timer(io);
          // Both vectors need no lock, as the coroutines all run on the one thread in io.run().
          // Nothing suspends between the two push_backs, so equal indexes belong to the same
          // asker.
          answers.push_back(co_await resolver->resolve("discord.test", "4242", deadline, timer));
          answered_at.push_back(SteadyClock::now());
        },
        asio::detached);
  }
  io.run();
  EXPECT_EQ(probe->lookups, 1);
  ASSERT_EQ(answers.size(), 16u);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(status_of(answers[i]), Status::kFound);
    EXPECT_EQ(*answers[i], HostResolver::Endpoints{kFound});
    EXPECT_LT(answered_at[i], deadline);  // woken by the result, not by its time running out
  }
}

// The slow look-up can end only after the quick asker has its answer and lets it go. If hosts
// queued behind each other, the quick one would run out of its 5 s first.
TEST_F(HostResolverTest, AHostIsNotHeldUpByAnotherOnesSlowLookUp) {
  probe->hold("slow.test");
  bool slow_done = false;
  Status slow = Status::kFailed;
  Status quick = Status::kFailed;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        slow = status_of(co_await ask("slow.test", 10s));
        slow_done = true;
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        quick = status_of(co_await ask("quick.test", 5s));
        EXPECT_FALSE(slow_done);  // the slow one is still held
        probe->let_go("slow.test");
      },
      asio::detached);
  io.run();
  EXPECT_EQ(quick, Status::kFound);
  EXPECT_EQ(slow, Status::kFound);
  EXPECT_EQ(probe->lookups, 2);
}

TEST_F(HostResolverTest, AResultIsKeptUntilItExpiresOrAConnectToItFails) {
  struct Case {
    const char* name;
    std::chrono::milliseconds keep;
    bool fails;   // the look-up finds nothing: nothing to keep
    bool forget;  // a connect to the addresses failed in between
    int lookups;  // for two askers one after the other
  };
  // With a 0 ms keep time the first result has expired by the second ask, hence two look-ups; with
  // 60 s it is reused, hence one, unless forget() dropped it or there was a failure.
  for (const Case& c : {Case{"kept", 60s, false, false, 1}, Case{"a connect failed", 60s, false, true, 2},
                        Case{"expired", 0ms, false, false, 2}, Case{"not found", 60s, true, false, 2}}) {
    SCOPED_TRACE(c.name);
    // Each row gets a new probe and resolver, so counts start at zero and no result kept by the
    // previous row can answer.
    probe = std::make_shared<Probe>();
    probe->fail = c.fails;
    resolver = std::make_unique<HostResolver>(io.get_executor(), lookup_with(probe), c.keep);
    run([&]() -> asio::awaitable<void> {
      const Status expected = c.fails ? Status::kFailed : Status::kFound;
      auto first = co_await ask("discord.test");
      EXPECT_EQ(status_of(first), expected);
      if (c.fails) {
        EXPECT_EQ(first.error().text, "Host not found (authoritative)");
      }
      if (c.forget) resolver->forget("discord.test", "4242");
      EXPECT_EQ(status_of(co_await ask("discord.test")), expected);
    });
    EXPECT_EQ(probe->lookups, c.lookups);
  }
}

TEST_F(HostResolverTest, AWaiterThatGivesUpLeavesTheLookUpToTheOthers) {
  struct Case {
    const char* name;
    bool cancel;  // else its deadline passes
    Status status;
  };
  for (const Case& c : {Case{"deadline", false, Status::kTimedOut}, Case{"cancelled", true, Status::kCancelled}}) {
    SCOPED_TRACE(c.name);
    probe = std::make_shared<Probe>();
    probe->hold("discord.test");
    resolver = std::make_unique<HostResolver>(io.get_executor(), lookup_with(probe));
    std::vector<Status> others;
    Status gave_up = Status::kFound;
    asio::steady_timer leaving(io);
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { others.push_back(status_of(co_await ask("discord.test", 10s))); },
        asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          HostResolver::Resolved resolved =
              co_await resolver->resolve("discord.test", "4242", SteadyClock::now() + (c.cancel ? 10s : 50ms), leaving);
          gave_up = status_of(resolved);
          // Asked after the first gave up: it joins the same look-up, which still runs.
          asio::co_spawn(
              io, [&]() -> asio::awaitable<void> { others.push_back(status_of(co_await ask("discord.test", 10s))); },
              asio::detached);
          // The look-up stays held until here, so the leaving waiter can't have been given a found
          // result, and the late asker was spawned before the answer was released.
          probe->let_go("discord.test");
        },
        asio::detached);
    if (c.cancel) {
      // Queued behind the two askers, so that they start first: cancel() ends only waits already
      // pending on the timer, and one that came too early would be lost.
      asio::post(io, [&] { leaving.cancel(); });
    }
    io.run();
    io.restart();
    EXPECT_EQ(gave_up, c.status);
    EXPECT_EQ(others, (std::vector<Status>{Status::kFound, Status::kFound}));
    EXPECT_EQ(probe->lookups, 1);
  }
}

// The third row has a valid address but a port that is not a number: it must fail, and still
// without a look-up.
TEST_F(HostResolverTest, AddressesAreNotLookedUp) {
  struct Case {
    const char* host;
    const char* port;
    Status status;
  };
  for (const Case& c : {Case{"127.0.0.1", "443", Status::kFound}, Case{"::1", "80", Status::kFound},
                        Case{"127.0.0.1", "http", Status::kFailed}}) {
    SCOPED_TRACE(c.host + std::string(" ") + c.port);
    run([&]() -> asio::awaitable<void> {
      asio::steady_timer timer(io);
      auto resolved = co_await resolver->resolve(c.host, c.port, SteadyClock::now() + 5s, timer);
      EXPECT_EQ(status_of(resolved), c.status);
      if (c.status == Status::kFound) {
        // The conversion is reached only in rows expecting kFound, whose ports are numeric;
        // std::stoi would throw on "http".
        EXPECT_EQ(*resolved, (HostResolver::Endpoints{
                                 {asio::ip::make_address(c.host), static_cast<unsigned short>(std::stoi(c.port))}}));
      }
    });
  }
  EXPECT_EQ(probe->lookups, 0);
}

// Uses no fixture, because the loop and resolver must be destroyed in the inner scope while the
// look-up is still held.
TEST(HostResolverLifetime, ALookUpThatEndsAfterTheResolverAndItsLoopAreGoneIsDropped) {
  auto probe = std::make_shared<Probe>();
  probe->hold("discord.test");
  {
    asio::io_context io;
    HostResolver resolver(io.get_executor(), lookup_with(probe));
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          asio::steady_timer timer(io);
          auto resolved = co_await resolver.resolve("discord.test", "4242", SteadyClock::now() + 20ms, timer);
          EXPECT_EQ(status_of(resolved), Status::kTimedOut);
        },
        asio::detached);
    // Has to return after the 20 ms deadline although the look-up is still held, so a pending
    // look-up must not keep the loop running.
    io.run();
  }
  probe->let_go("discord.test");
  // The look-up thread holds the probe (through the look-up function) until it has ended.
  const auto given_up = SteadyClock::now() + 10s;
  while (probe.use_count() > 1 && SteadyClock::now() < given_up) std::this_thread::sleep_for(1ms);
  // One owner left means the look-up function and its copies are gone; `finished` then shows that
  // the look-up ran to its end.
  EXPECT_EQ(probe.use_count(), 1);
  EXPECT_EQ(probe->finished, 1);
}

TEST(HostResolverSystem, LooksUpLocalhost) {
  auto found = HostResolver::system_lookup("localhost", "80");
  ASSERT_TRUE(found) << found.error().text;
  // Stops here on an empty list, which would otherwise let the loop below pass without checking
  // anything.
  ASSERT_FALSE(found->empty());
  for (const auto& endpoint : *found) {
    EXPECT_TRUE(endpoint.address().is_loopback()) << endpoint.address().to_string();
    EXPECT_EQ(endpoint.port(), 80);
  }
}

}  // namespace
}  // namespace http
