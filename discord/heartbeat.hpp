#pragma once
// Heartbeat and reconnection timing, free of clocks and I/O so tests can feed them numbers.

#include <chrono>
#include <string>

namespace discord {

// More than this many heartbeat periods without an acknowledgement mean a dead connection.
inline constexpr int kMissedAcksBeforeReconnect = 5;

bool ack_overdue(std::chrono::nanoseconds since_last_ack, std::chrono::milliseconds period);

// A duration written with unit letters: "1m12.5s", "41.25s", "250ms", "1.5µs", "0s".
std::string duration_text(std::chrono::nanoseconds duration);

// The wait after the `failures`-th failed reconnection in a row (1 for the first): 1 s,
// doubling each time, never more than 600 s.
std::chrono::seconds reconnect_delay(int failures);

}  // namespace discord
