#include "misc.hpp"

#include <optional>
#include <string>

#include "config.hpp"

namespace tovrin {

boost::asio::awaitable<void> CommMux(mux::DumpHandshake& handshake) {
  for (;;) {
    if (std::optional<std::string> text = handshake.TovrinChan.poll(); text && *text == mux::kDumpRequest) {
      const base::Result<> write = co_await Config.Write();
      co_await handshake.MuxChan.send(std::string(write ? mux::kDumpWritten : mux::kDumpNotWritten));
    }
    co_await handshake.clock().sleep_for(mux::kDumpCycle);
  }
}

}  // namespace tovrin
