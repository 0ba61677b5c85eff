#pragma once
// The reload in place (SIGUSR2, `systemctl reload`): the running bot hands its gateway session
// and its unanswered commands to a fresh image of its program file, in the same process, and the
// new image resumes the session and runs those commands. Discord replays what came meanwhile, so
// no message is lost, none is answered twice, and no identify is spent.
//
// The old image: "RELOADING=1" (with MONOTONIC_USEC) to the service manager, the session's
// hand-over (discord::Session::hand_over: the REST gate closed, the gateway closed with 4000,
// what is under way finished), then the exec, from the loop's thread, with the hand-over in a
// sealed memfd (base/reexec.*). Nothing is written to a disk; the token is not in the hand-over,
// the next image takes it from the same environment or command line. The new image
// (take_handover, then adopt_handover at start-up) resumes and says "READY=1" once its opening
// is done, as every start-up does.
//
// Executor: reload() and cancel_reload() for main; the reload itself runs on the session's loop
// and ends in the exec (or, when the exec fails, in the line "error reloading, <text>" and status
// 1). take_handover() on main before any other thread starts; adopt_handover() on main before
// open().

#include <optional>

#include "discord/handover.hpp"
#include "discord/session.hpp"

namespace tovrin {

// Begins the reload on the session's loop and returns at once. `argv` is main's, the one the
// program was started with; it lives until the exec.
void reload(discord::Session& session, char** argv);
// A stop came first: a reload not yet at its exec gives up, so the stop ends the process.
void cancel_reload();

// The payload a previous image handed over, if any, taken out of the environment (so neither a
// fortune nor the next reload sees it). Call first thing in main.
void take_handover();
// With the shard known: the previous image's hand-over, when there was one that decodes for this
// shard; otherwise none, with the line "error reading the hand-over, <text>" when one was there
// but was refused, and the bot starts afresh (it identifies).
std::optional<discord::Handover> decoded_handover(const discord::Shard& shard);
// The session resumes `handover`'s gateway session, and its unanswered commands are dispatched
// again, as if they had just arrived. Before open().
void adopt_handover(discord::Session& session, const discord::Handover& handover);

}  // namespace tovrin
