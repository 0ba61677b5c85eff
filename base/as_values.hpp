#pragma once
// The completion token for an awaited Asio operation whose failure is expected (a cancelled
// timer, a closed socket, a TLS peer that hangs up): the error code comes back as a value in a
// tuple, `auto [ec, n] = co_await op(..., base::kAsValues)`, instead of as a thrown exception.
//
// Executor: none; a constant.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace base {

inline constexpr auto kAsValues = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace base
