#pragma once
// The bot under a service manager (systemd): its status line at each change of the connection,
// readiness once Discord said READY, the stopping, and the watchdog's keep-alive from the session's
// loop, so a loop that stops turning gets the process killed and restarted. Without
// $NOTIFY_SOCKET each of these does nothing.
//
// Executor: notify_* are for the main thread; the status hook and the keep-alive run on the
// session's loop and never wait there.

#include <string>

#include "base/clock.hpp"
#include "base/error.hpp"

#include "discord/gateway/status.hpp"
#include "discord/session.hpp"

namespace tovrin {

// The status line that `status` of `session` shows, e.g. "Connected as tovrin, shard 0 of 1" or
// "Reconnecting after close code 4000, next attempt in 2s" or "Waiting 2 s for Discord's daily
// identify limit".
std::string status_line(const discord::Session& session, const discord::GatewayStatus& status);

// Hooks the session's status changes to the service manager and, when systemd asks for a
// watchdog (WATCHDOG_USEC, for this process), sends "WATCHDOG=1" from the session's loop at half
// its period, waiting on `clock`. Before open().
void supervise(discord::Session& session, base::Clock& clock = base::real_clock());

// The exit status of an end that no restart can mend (no token; a token Discord refuses; a close
// code no attempt can mend). Under a service manager ($NOTIFY_SOCKET set) it is kUnmendableStatus,
// which the units list in RestartPreventExitStatus=, so the unit ends failed and stays down; a
// failure a restart can mend (no network, Discord away) keeps status 1 and is restarted.
// Elsewhere `usual`, the status the bot has always ended such a start with (0 or 1).
inline constexpr int kUnmendableStatus = 78;  // EX_CONFIG: the settings must change first
int unmendable_status(int usual);

// Whether a failed opening is one that no restart mends: the user fetch was refused as
// unauthorised (the token), or Discord closed the opening with a code no attempt mends.
bool opening_unmendable(const base::Result<discord::User>& me, const base::Error& opening);

// Start-up's and the closing's notifications.
void notify_connecting();
// Reads the own user on the session's loop, where the cache lives; waits for it.
void notify_ready(discord::Session& session);
void notify_stopping();

}  // namespace tovrin
