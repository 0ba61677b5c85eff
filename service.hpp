#pragma once
// The bot under a service manager (systemd): its status line at each change of the connection,
// readiness once Discord said READY, the stopping, and the watchdog's keep-alive from the session's
// loop, so a loop that stops turning gets the process killed and restarted. Without
// $NOTIFY_SOCKET each of these does nothing.
//
// Executor: notify_* are for the main thread; the status hook and the keep-alive run on the
// session's loop and never wait there.

#include <string>

#include "discord/gateway/status.hpp"
#include "discord/session.hpp"

namespace tovrin {

// The status line that `status` of `session` shows, e.g. "Connected as tovrin, shard 0 of 1" or
// "Reconnecting after close code 4000, next attempt in 2s" or "Waiting 2 s for Discord's daily
// identify limit".
std::string status_line(const discord::Session& session, const discord::GatewayStatus& status);

// Hooks the session's status changes to the service manager and, when systemd asks for a
// watchdog (WATCHDOG_USEC, for this process), sends "WATCHDOG=1" from a timer on the session's
// loop at half its period. Before open().
void supervise(discord::Session& session);

// Start-up's and the closing's notifications.
void notify_connecting();
void notify_ready(const discord::Session& session);
void notify_stopping();

}  // namespace tovrin
