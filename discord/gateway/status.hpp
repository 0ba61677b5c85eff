#pragma once
// GatewayStatus: what the connection is doing, as the session tells whoever supervises the
// process (a status line for systemd, say).
//
// Executor: a plain value; made on the session's loop and handed to its hook there.

#include <chrono>
#include <string>

namespace discord {

struct GatewayStatus {
  // kWaitingForIdentifyLimit: the bot has used up the new sessions Discord allows it in a day
  // and waits `delay` before it identifies.
  enum class Kind { kConnected, kReconnecting, kWaitingForIdentifyLimit };
  Kind kind = Kind::kConnected;
  // kReconnecting: the close code of what was lost (0 when none came) and the wait before the
  // next attempt. kWaitingForIdentifyLimit: `delay` alone.
  int close_code = 0;
  std::chrono::seconds delay{0};
};

// What kWaitingForIdentifyLimit says, in the client's log line and the service's status alike:
// "Waiting 2 s for Discord's daily identify limit".
inline std::string identify_limit_text(std::chrono::seconds delay) {
  return "Waiting " + std::to_string(delay.count()) + " s for Discord's daily identify limit";
}

}  // namespace discord
