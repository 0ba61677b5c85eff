#pragma once
// Handover: what one image of the bot hands the next when it reloads in place, and its encoding.
// The session Discord keeps for a resume (its ID, the last sequence number dispatched, the
// address to resume on, the shard) and every command read whose reply has not been sent, as the
// message it came in. Never the token: the next image reads that as the first one did.
//
// Exactly once, the rule the two images share: a command's message is in `unanswered` when no
// request of its reply left the process (the REST gate held it, or it had not started), so the
// next image runs it again and it is answered once; a reply that was under way when the gate
// closed was waited for, and its handler ran to its end, so its command is not handed over. The
// sequence number is read at the same moment as `unanswered`, after the gateway stopped reading:
// an event dispatched up to it is either answered or listed here, and Discord replays each one
// after it on the resume. This rests on what every command handler of the bot does: its reply is
// its last request, and nothing it does before that is seen outside the process (a dump's file
// written again is the same file).
//
// Why reading the list needs nothing but the gate and the loop: the list and the sequence
// number live on the session's loop, and the exec happens on that loop's thread right after they
// are read, so no event, answer or handler runs in between.
//
// Executor: none; plain values and pure functions.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "discord/records/types.hpp"
#include "discord/shard.hpp"

namespace discord {

struct Handover {
  std::string session_id;   // empty: there was no session, the next image identifies
  std::int64_t seq = 0;     // the last sequence number dispatched
  std::string gateway_url;  // the address to open (with its query); empty: ask Discord
  std::string resume_url;   // version 10: READY's address for resuming (with its query); empty: gateway_url
  Shard shard;
  std::vector<Message> unanswered;  // in the order they arrived
  // The cached guilds and their channels: a resumed session gets no GUILD_CREATE again, and the
  // router finds a guild channel's guild in the cache.
  std::vector<Guild> guilds;
};

// What decode_handover takes at most: an encoding longer than this, or holding more commands, is
// refused rather than read into memory.
inline constexpr std::size_t kMaxHandoverBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxHandoverCommands = 1'000'000;

// One JSON object: {"handover":1,"session_id":...,"seq":...,"gateway_url":...,"resume_url":...,"shard":[id,count],
// "unanswered":[message, ...],"guilds":[guild, ...]}, each message and guild in Discord's own form
// (a message's id, channel_id, guild_id, content, author, mentions; a guild's id, name,
// unavailable and channels), so the records' usual decoders read them back.
std::string encode_handover(const Handover& handover);

// The record that encode_handover wrote, or an error for anything else: not JSON, another
// format number, a member missing or of the wrong kind (only "resume_url" may be left out), a
// negative sequence number, a session ID that is no short printable text, an address that is no
// ws:// or wss:// URL, a shard that is not
// `expected_shard` (this process's), a message that does not decode or lacks its ID or channel,
// a guild that does not decode or lacks its ID, or more than the limits above. The error's text
// says which.
base::Result<Handover> decode_handover(std::string_view text, const Shard& expected_shard);

}  // namespace discord
