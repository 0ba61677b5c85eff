#include "x/mux/misc.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include "x/mux/mux.hpp"

namespace mux {

base::Chan<std::string>& MuxChan = *new base::Chan<std::string>(5);
base::Chan<std::string>& TovrinChan = *new base::Chan<std::string>(5);

namespace {

// Dump to relay: kDumpOffer; relay to Dump: the verdict. A rendezvous.
base::Chan<std::string>& dumpChan = *new base::Chan<std::string>(0);

// Held by one RequestDump from its offer to its verdict, so verdicts cannot be swapped.
std::mutex& in_flight = *new std::mutex;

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

std::string RequestDump() {
  std::lock_guard lock(in_flight);
  dumpChan.send(std::string(kDumpOffer));
  return dumpChan.receive();
}

void Mux::Dump(discord::Session& ds, const discord::Message& dm, Context&) const {
  (void)ds.channel_message_send(dm.channel_id, RequestDump() + "\n");
}

}  // namespace mux
