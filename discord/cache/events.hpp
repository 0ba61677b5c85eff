#pragma once
// Gateway events: each name the client knows has one function that decodes its payload and
// applies it to the cache. Unknown names are ignored.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "base/error.hpp"
#include "discord/cache/state.hpp"
#include "discord/frame/decoder.hpp"
#include "discord/records/types.hpp"

namespace discord {

// What applying one event left for the gateway to do.
struct AppliedEvent {
  base::Result<> decoded;                  // the payload's decode error, if any; applied anyway
  std::string session_id;                  // READY: the new gateway session ID
  std::string resume_gateway_url;          // READY: where to resume it, if it says
  std::optional<MessageCreate> message;    // MESSAGE_CREATE: hand it to the handlers
  std::optional<Application> application;  // READY: the bot's application
  std::optional<Interaction> interaction;  // INTERACTION_CREATE: hand it to the handlers
};

// Decodes `payload` as the event `name` and applies it to `state`, as far as it decoded.
// A null `payload` counts as an empty one.
AppliedEvent apply_event(State& state, std::string_view name, const boost::json::value* payload);

// The event a dispatch frame carries, whether its payload came as a tree or already decoded
// (the frame decoder reads a GUILD_CREATE, and may read a MESSAGE_CREATE, straight into its
// record). Moves the record out.
AppliedEvent apply_event(State& state, const Frame& frame);

// The message a MESSAGE_CREATE frame carries, decoded into `out` (emptied first, its memory kept
// for the next one): as far as it decoded, and the first error, as apply_event gives them. The
// gateway's reader takes every message this way, so that one nobody wants costs no allocation.
// A message read while its frame was parsed trades places with `out`.
base::Result<> read_message(const Frame& frame, Message& out);

}  // namespace discord
