#include "x/mux/misc.hpp"

#include <optional>
#include <utility>

#include "x/mux/mux.hpp"

namespace mux {

boost::asio::awaitable<void> DumpHandshake::CommMux() {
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
    co_await clock_.sleep_for(kDumpCycle);
  }
}

boost::asio::awaitable<std::string> DumpHandshake::RequestDump() {
  const base::AsyncLock::Held held = co_await in_flight.lock();
  co_await dumpChan.send(std::string(kDumpOffer));
  std::string verdict = co_await dumpChan.receive();
  co_return verdict;
}

boost::asio::awaitable<void> Mux::Dump(discord::Session& ds, const discord::Message& dm, Context&) const {
  std::string verdict = co_await Handshake->RequestDump();
  co_await ds.channel_message_send_discarding(dm.channel_id, std::move(verdict) + "\n");
}

}  // namespace mux
