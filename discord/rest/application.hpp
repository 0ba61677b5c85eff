#pragma once
// The application's REST routes: its command list (read, and replaced whole by a bulk
// overwrite) and the answers to an interaction (the callback, then an edit of the original
// reply). Bodies go out and come back as JSON texts; callers build and parse them (an answer
// through parse_json_body, within its budget).
//
// Executor: the Rest's loop; each is a coroutine of it, waiting as Rest::request does. The
// callback is exempt from the global pace, as Discord keeps interaction callbacks out of its
// global limit; its route's bucket still applies. The edit is a webhook request, paced as any.
//
// Error texts: Rest::request's ("HTTP 404 Not Found, {...}", a network failure's text).

#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "discord/rest/rest.hpp"

namespace discord {

// An interaction callback's type: the reply at once, or "thinking..." until the original is
// edited (Discord then allows 15 minutes).
inline constexpr int kCallbackMessage = 4;
inline constexpr int kCallbackDeferredMessage = 5;
// A message flag: only the user who ran the command sees the reply.
inline constexpr int kMessageEphemeral = 1 << 6;

// GET applications/{application_id}/commands: the body, a JSON array of the global commands.
boost::asio::awaitable<base::Result<std::string>> application_commands(Rest& rest, std::string application_id);
// PUT applications/{application_id}/commands with `commands` (a JSON array): replaces them all.
boost::asio::awaitable<base::Result<>> application_commands_overwrite(Rest& rest, std::string application_id,
                                                                      std::string commands);
// POST interactions/{id}/{token}/callback with `response` ({"type": ..., "data": ...}).
boost::asio::awaitable<base::Result<>> interaction_respond(Rest& rest, std::string id, std::string token,
                                                           std::string response);
// PATCH webhooks/{application_id}/{token}/messages/@original with `message` ({"content": ...}).
boost::asio::awaitable<base::Result<>> interaction_edit_original(Rest& rest, std::string application_id,
                                                                 std::string token, std::string message);

}  // namespace discord
