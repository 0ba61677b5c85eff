#include "x/mux/misc.hpp"

#include <optional>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async_lock.hpp"
#include "x/mux/mux.hpp"

namespace mux {

base::Mailbox<std::string>& MuxChan = *new base::Mailbox<std::string>(5);
base::Mailbox<std::string>& TovrinChan = *new base::Mailbox<std::string>(5);

namespace {

// Dump to relay: kDumpOffer; relay to Dump: the verdict. A rendezvous.
base::Mailbox<std::string>& dumpChan = *new base::Mailbox<std::string>(0);

// Held by one RequestDump from its offer to its verdict, so verdicts cannot be swapped.
base::AsyncLock& in_flight = *new base::AsyncLock;

}  // namespace

boost::asio::awaitable<void> CommMux() {
  boost::asio::steady_timer sleep(co_await boost::asio::this_coro::executor);
  for (;;) {
    base::EitherPolled<std::string, std::string> got = base::poll_either(MuxChan, dumpChan);
    if (got.which == 1) {
      if (*got.first == kDumpWritten) {
        co_await dumpChan.send(std::string(kVerdictOk));
      } else if (*got.first == kDumpNotWritten) {
        co_await dumpChan.send(std::string(kVerdictFailed));
      }
    } else if (got.which == 2) {
      co_await TovrinChan.send(std::string(kDumpRequest));
    }
    sleep.expires_after(kDumpCycle);
    co_await sleep.async_wait(boost::asio::use_awaitable);
  }
}

boost::asio::awaitable<std::string> RequestDump() {
  const base::AsyncLock::Held held = co_await in_flight.lock();
  co_await dumpChan.send(std::string(kDumpOffer));
  co_return co_await dumpChan.receive();
}

boost::asio::awaitable<void> Mux::Dump(discord::Session& ds, const discord::Message& dm, Context&) const {
  std::string verdict = co_await RequestDump();
  co_await ds.channel_message_send_discarding(dm.channel_id, std::move(verdict) + "\n");
}

}  // namespace mux
