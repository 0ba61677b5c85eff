#pragma once
// The router's commands as Discord's application commands: the set the bot registers (each
// described route as a chat-input command, with the help listing's description; fortune with
// its optional bonus file), the comparison that tells whether Discord already holds that set,
// and the registration that writes it only when it does not.
//
// Executor: CommandSet and SameCommands are pure, for any thread. RegisterCommands is a
// coroutine on the session's loop.

#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "discord/session.hpp"
#include "x/mux/mux.hpp"

namespace mux {

// The fortune command's one option: a string whose choices are the bonus words.
inline constexpr std::string_view kFortuneOption = "file";

// The JSON array of a bulk overwrite: each route with a description, in the table's order, as
// {"type": 1, "name", "description"}, and fortune with its option.
boost::json::array CommandSet(const Mux& m);

// Whether `registered` (Discord's answer to GET .../commands) means the same as `wanted`: the
// same commands by name, in any order, each of the same type, description and options (in
// order: type, name, description, whether required, choices in order). What Discord adds (IDs,
// version, permissions, contexts, integration types...) does not count, nor an option's
// "required": false against none. Anything but an array of objects differs.
bool SameCommands(const boost::json::value& registered, const boost::json::array& wanted);

// GETs the application's commands and, unless they are the same as `wanted`, PUTs `wanted` as
// one bulk overwrite. A failure is logged ("error reading application commands, ..." or "error
// registering application commands, ...") and goes no further.
boost::asio::awaitable<void> RegisterCommands(discord::Session& ds, std::string application_id,
                                              boost::json::array wanted);

}  // namespace mux
