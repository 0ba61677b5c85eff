#include "misc.hpp"

#include <optional>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "config.hpp"
#include "x/mux/misc.hpp"

namespace tovrin {

boost::asio::awaitable<void> CommMux() {
  boost::asio::steady_timer sleep(co_await boost::asio::this_coro::executor);
  for (;;) {
    if (std::optional<std::string> text = mux::TovrinChan.poll(); text && *text == mux::kDumpRequest) {
      const bool written = (co_await Config.Write()).has_value();
      co_await mux::MuxChan.send(std::string(written ? mux::kDumpWritten : mux::kDumpNotWritten));
    }
    sleep.expires_after(mux::kDumpCycle);
    co_await sleep.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace tovrin
