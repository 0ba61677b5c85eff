#pragma once
// The command router: the route table, the per-message Context handed to handlers, and the
// entry point for every new chat message. Filled once before the connection opens, then only
// read (by the handler coroutines on the session's loop, several in progress at a time), so it
// takes no lock.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "discord/records/types.hpp"
#include "discord/session.hpp"

namespace mux {

class DumpHandshake;

// The facts the router works out for one message. Owned by the router for one call.
struct Context {
  std::vector<std::string> Fields;  // the matched words (see FuzzyMatch); empty without a match
  std::string Content;              // trimmed text, with the bot's mentions or the prefix cut out
  std::string GuildID;              // empty for direct messages and when the channel is unknown
  bool IsDirected = false;          // direct message, mention of the bot, or prefix
  bool IsPrivate = false;           // direct-message channel (type 1)
  bool HasPrefix = false;           // addressed by the prefix
  bool HasMention = false;          // addressed by mention: the bot is in the mentions
  bool HasMentionFirst = false;     // the text began with the bot's mention, or had the prefix
};

// A command handler: a coroutine on the session's loop. `dm` and `ctx` stay valid until it ends.
using HandlerFunc =
    std::function<boost::asio::awaitable<void>(discord::Session& ds, const discord::Message& dm, Context& ctx)>;

struct Route {
  std::string Pattern;      // the command word
  std::string Description;  // shown by help; empty leaves the route out of the listing
  std::string Help;         // usage hint shown right after the pattern
  HandlerFunc Run;
};

// What FuzzyMatch gives back: the picked route (or null) and the words for Context::Fields.
struct Match {
  Route* route = nullptr;
  std::vector<std::string> fields;
};

class Mux {
 public:
  std::vector<std::shared_ptr<mux::Route>> Routes;  // in registration order, only appended to
  std::shared_ptr<mux::Route> Default;              // for addressed messages that match nothing
  std::string Prefix;                               // command prefix; empty turns prefixes off
  // The dump's mailboxes and relay (x/mux/misc.hpp), shared by the router's copies.
  std::shared_ptr<DumpHandshake> Handshake;

  // Appends a route with an empty Help and gives it back.
  mux::Route& Route(std::string pattern, std::string description, HandlerFunc handler);

  // Picks the route for `msg`: the first word equal to a pattern wins (fields: that word and
  // the rest); else the longest word that begins a pattern (fields: all the words).
  Match FuzzyMatch(std::string_view msg) const;

  // The entry for every new chat message: decides whether it is addressed to the bot, fills a
  // Context and awaits the matching route's handler. Awaited on the session's loop; `mc` must
  // stay valid until it ends.
  boost::asio::awaitable<void> OnMessageCreate(discord::Session& ds, const discord::MessageCreate& mc) const;
  // OnMessageCreate's first look (the session's FirstLook): false exactly for the messages it
  // drops at once, the bot's own and those in a cached channel that neither the channel, a
  // mention nor the prefix addresses to the bot. Most messages a bot sees are such; they then
  // cost no call. On the session's loop; waits for nothing.
  bool Addressed(discord::Session& ds, const discord::Message& m) const;

  // The command handlers, bound to a Mux when registered; awaited on the session's loop.
  boost::asio::awaitable<void> Help(discord::Session& ds, const discord::Message& dm, Context& ctx) const;
  boost::asio::awaitable<void> About(discord::Session& ds, const discord::Message& dm, Context& ctx) const;
  // Runs fortune(1) without holding up the loop (see base::run_program_async).
  boost::asio::awaitable<void> Fortunes(discord::Session& ds, const discord::Message& dm, Context& ctx) const;
  // Waits for the dump's verdict suspended (see DumpHandshake::RequestDump).
  boost::asio::awaitable<void> Dump(discord::Session& ds, const discord::Message& dm, Context& ctx) const;
  // The help listing of the slash forms (/help, /about, /fortune [file], /dump), in the text
  // listing's style and with its descriptions.
  std::string SlashHelp() const;

  // The entry for every INTERACTION_CREATE: a command of the table (type 2) is answered once,
  // through the interaction's callback (and, for the slow ones, an edit of the deferred reply);
  // another command's name gets a short line only its user sees. Awaited on the session's loop;
  // `interaction` must stay valid until it ends.
  boost::asio::awaitable<void> OnInteractionCreate(discord::Session& ds, const discord::Interaction& interaction) const;

  // Reserved for a commits command; nothing registers it.
  boost::asio::awaitable<void> Commits(discord::Session& ds, const discord::Message& dm, Context& ctx) const;
};

// A router with no routes, no default route and the prefix "t!", and a dump handshake whose loops
// sleep on `clock`.
Mux New(base::Clock& clock = base::real_clock());

// The about command's reply, byte for byte the same in every form of the command.
std::string_view AboutText();

}  // namespace mux
