#pragma once
// Version 10's additions to the start-up: the intents the identify asks for (DG_MESSAGE_CONTENT),
// the slash commands' handler, the registration of the command set after the login
// (DG_APP_COMMANDS), and the line that says what runs without the message content intent.
// Version 6 has none of them: nothing here is set up, and nothing of it is sent.
//
// Executor: set_up_interactions runs on main's thread before the connection opens; after_login
// on main's thread, waiting for its work on the session's loop (base::block_on), which alone
// touches what READY told.

#include "discord/session.hpp"
#include "x/mux/mux.hpp"

namespace tovrin {

struct InteractionSettings {
  bool app_commands = true;     // DG_APP_COMMANDS: register the command set
  bool message_content = true;  // DG_MESSAGE_CONTENT: ask for the message content intent
};

// Before open(): the intents, the interaction handler (router.OnInteractionCreate) and a hook
// that keeps READY's application. `router` must outlive the session's handlers.
void set_up_interactions(discord::Session& session, const mux::Mux& router, InteractionSettings settings);

// After a successful open(): registers the command set unless it is off (a failure is logged
// and the bot goes on), and without the message content intent logs which commands still work.
// A resumed session (after a reload) brought no READY: the image before registered already.
void after_login(discord::Session& session, const mux::Mux& router);

}  // namespace tovrin
