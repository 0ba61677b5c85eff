// The slash forms of the four commands: each interaction answered once, within Discord's 3 s.
// about and help answer at once; fortune and dump, which wait for a program or the dump's
// handshake, first say that the answer is coming (a deferred reply) and then edit it in.

#include <string>
#include <string_view>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "base/log.hpp"
#include "discord/rest/application.hpp"
#include "x/mux/app_commands.hpp"
#include "x/mux/fortunes.hpp"
#include "x/mux/misc.hpp"
#include "x/mux/mux.hpp"

namespace mux {

namespace json = boost::json;

namespace {

constexpr std::string_view kUnknownCommand = "I know no such command; /help lists mine.";

std::string callback(int type, std::string_view content = {}, int flags = 0) {
  json::object response;
  response["type"] = type;
  if (type == discord::kCallbackMessage) {
    json::object data;
    data["content"] = content;
    if (flags != 0) data["flags"] = flags;
    response["data"] = std::move(data);
  }
  return json::serialize(response);
}

std::string edit(std::string_view content) { return json::serialize(json::object{{"content", content}}); }

void say_failed(const char* step, const base::Result<>& done) {
  if (!done)
    base::log(base::LogLine::kInteraction, std::string("error ") + step + " interaction, " + done.error().text);
}

std::string_view option(const discord::Interaction& interaction, std::string_view name) {
  for (const discord::InteractionOption& given : interaction.options) {
    if (given.name == name) return given.value;
  }
  return {};
}

// An answer at once: the callback carries the reply.
boost::asio::awaitable<void> answer(discord::Session& ds, const discord::Interaction& in, std::string response) {
  base::Result<> sent = co_await ds.interaction_respond(in.id, in.token, std::move(response));
  say_failed("answering", sent);
}

// The deferred reply first, then the edit with what `reply` gives; nothing is edited when the
// deferral was refused (too late, or answered already): there is no reply to edit.
template <class Reply>
boost::asio::awaitable<void> answer_later(discord::Session& ds, const discord::Interaction& in, Reply reply) {
  base::Result<> deferred =
      co_await ds.interaction_respond(in.id, in.token, callback(discord::kCallbackDeferredMessage));
  say_failed("answering", deferred);
  if (!deferred) co_return;
  std::string text = co_await reply();
  base::Result<> edited = co_await ds.interaction_edit_original(in.application_id, in.token, edit(text));
  say_failed("editing the answer to", edited);
}

// The dump's verdict as the deferred reply's text.
boost::asio::awaitable<std::string> dump_reply(DumpHandshake& handshake) {
  std::string verdict = co_await handshake.RequestDump();
  co_return verdict + "\n";
}

}  // namespace

boost::asio::awaitable<void> Mux::OnInteractionCreate(discord::Session& ds,
                                                      const discord::Interaction& interaction) const {
  if (interaction.type != discord::kInteractionApplicationCommand) co_return;
  const std::string& name = interaction.name;
  if (name == "about") {
    co_await answer(ds, interaction, callback(discord::kCallbackMessage, AboutText()));
  } else if (name == "help") {
    co_await answer(ds, interaction, callback(discord::kCallbackMessage, SlashHelp()));
  } else if (name == "fortune") {
    const std::string_view file = option(interaction, kFortuneOption);
    auto reply = [&ds, file] { return FortuneReply(ds.executor(), file); };
    co_await answer_later(ds, interaction, reply);
  } else if (name == "dump") {
    auto reply = [&handshake = *Handshake] { return dump_reply(handshake); };
    co_await answer_later(ds, interaction, reply);
  } else {
    co_await answer(ds, interaction, callback(discord::kCallbackMessage, kUnknownCommand, discord::kMessageEphemeral));
  }
}

}  // namespace mux
