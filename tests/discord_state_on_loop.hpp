#pragma once
// Runs a piece of work on a session's cache from a test's thread: the cache belongs to the
// session's loop, so the work runs there and the test waits for its result.

#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/loop.hpp"
#include "discord/cache/state.hpp"
#include "discord/session.hpp"

namespace fixtures {

// `work(state)` on the loop; gives what it gives.
template <class Work>
auto on_loop(discord::Session& session, Work work) {
  using Result = std::invoke_result_t<Work&, discord::State&>;
  return base::block_on(session.executor(), [](discord::State& state, Work run) -> boost::asio::awaitable<Result> {
    if constexpr (std::is_void_v<Result>) {
      run(state);
      co_return;
    } else {
      co_return run(state);
    }
  }(session.state, std::move(work)));
}

}  // namespace fixtures
