#pragma once
// The route set-up: hooks the router into the session and fills its table with the bot's four
// commands. Runs once at start-up, before the connection opens.

#include "discord/session.hpp"
#include "x/mux/mux.hpp"

namespace tovrin {

// Registers router.OnMessageCreate as the session's only handler, then the routes help,
// fortune, dump and about, each bound to `router` (which must outlive the session's handlers).
void set_up_routes(discord::Session& session, mux::Mux& router);

}  // namespace tovrin
