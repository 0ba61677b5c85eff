#include "misc.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "config.hpp"
#include "x/mux/misc.hpp"

namespace tovrin {

void CommMux() {
  for (;;) {
    if (std::optional<std::string> text = mux::TovrinChan.poll(); text && *text == mux::kDumpRequest) {
      mux::MuxChan.send(std::string(Config.Write() ? mux::kDumpWritten : mux::kDumpNotWritten));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

}  // namespace tovrin
