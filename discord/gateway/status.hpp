#pragma once
// GatewayStatus: what the connection is doing, as the session tells whoever supervises the
// process (a status line for systemd, say).
//
// Executor: a plain value; made on the session's loop and handed to its hook there.

#include <chrono>

namespace discord {

struct GatewayStatus {
  enum class Kind { kConnected, kReconnecting };
  Kind kind = Kind::kConnected;
  // kReconnecting: the close code of what was lost (0 when none came) and the wait before the
  // next attempt.
  int close_code = 0;
  std::chrono::seconds delay{0};
};

}  // namespace discord
