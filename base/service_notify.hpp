#pragma once
// The service manager's notification socket: readiness, status lines, the stopping and the
// watchdog's keep-alive, each a datagram of "NAME=VALUE" lines sent to $NOTIFY_SOCKET (a path, or
// an abstract socket when it starts with '@'). Without $NOTIFY_SOCKET nothing is sent, so a bot
// on a terminal behaves as it always did.
//
// Executor: none; any thread, also the session's loop: a send never waits (a full socket drops
// the datagram, as a missed keep-alive is made up for by the next one).
//
// Error texts: "notify socket: <strerror>" when the socket cannot be made or the datagram not
// sent; "notify socket path too long".

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace base {

// Sends `state` as one datagram to the socket that $NOTIFY_SOCKET names; succeeds doing nothing
// when it is unset or empty.
Result<> notify_service(std::string_view state);
// The same to `socket_name` (null or empty: nothing is sent).
Result<> notify_service(std::string_view state, const char* socket_name);

// How often to send "WATCHDOG=1": half the period of $WATCHDOG_USEC, or none when it is unset,
// not a positive number, or $WATCHDOG_PID names another process.
std::optional<std::chrono::microseconds> watchdog_interval();
std::optional<std::chrono::microseconds> watchdog_interval(const char* usec, const char* pid, pid_t self);

}  // namespace base
