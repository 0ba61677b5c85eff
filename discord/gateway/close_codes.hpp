#pragma once
// The close codes Discord ends a gateway connection with: their documented names, the error text
// a close becomes, which of them no reconnection can mend, and which end the session.

#include <string>
#include <string_view>

namespace discord {

// Discord's name for `code` ("Authentication failed" for 4004), or "" for a code it does not
// document.
std::string_view close_code_name(int code);

// "closed by Discord with 4004 Authentication failed.": the code, then the reason Discord sent,
// or the documented name when it sent none. A close frame without a code reads "closed by
// Discord" and its reason.
std::string close_text(int code, std::string_view reason);

// What the operator can do about `code`, as a sentence that follows close_text(), or "": for
// 4014, the setting that lets the bot log in without the message content intent.
std::string_view close_remedy(int code);

// Codes after which Discord refuses every further attempt until the bot's settings change: a bad
// token, an invalid or missing shard, an API version or intents it does not take.
bool close_is_fatal(int code);

// Codes after which the session cannot be resumed (a bad sequence number, a session timed out):
// version 10 starts a new one.
bool close_ends_session(int code);

}  // namespace discord
