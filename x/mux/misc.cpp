#include "x/mux/misc.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "base/async_lock.hpp"

#include "x/mux/mux.hpp"

namespace mux {

base::Chan<std::string>& MuxChan = *new base::Chan<std::string>(5);
base::Chan<std::string>& TovrinChan = *new base::Chan<std::string>(5);

namespace {

// Dump to relay: kDumpOffer; relay to Dump: the verdict. A rendezvous.
base::Chan<std::string>& dumpChan = *new base::Chan<std::string>(0);

// Held by one RequestDump from its offer to its verdict, so verdicts cannot be swapped.
base::AsyncLock& in_flight = *new base::AsyncLock;

constexpr auto kCycle = std::chrono::milliseconds(500);

}  // namespace

void CommMux() {
  for (;;) {
    base::Polled<std::string, std::string> got = base::poll_either(MuxChan, dumpChan);
    if (got.which == 1) {
      if (*got.first == kDumpWritten) {
        dumpChan.send(std::string(kVerdictOk));
      } else if (*got.first == kDumpNotWritten) {
        dumpChan.send(std::string(kVerdictFailed));
      }
    } else if (got.which == 2) {
      TovrinChan.send(std::string(kDumpRequest));
    }
    std::this_thread::sleep_for(kCycle);
  }
}

boost::asio::awaitable<std::string> RequestDump() {
  const base::AsyncLock::Held held = co_await in_flight.lock();
  co_await dumpChan.async_send(std::string(kDumpOffer));
  co_return co_await dumpChan.async_receive();
}

boost::asio::awaitable<void> Mux::Dump(discord::Session& ds, const discord::Message& dm, Context&) const {
  std::string verdict = co_await RequestDump();
  (void)co_await ds.channel_message_send(dm.channel_id, std::move(verdict) + "\n");
}

}  // namespace mux
