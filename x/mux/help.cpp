#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "x/mux/mux.hpp"
#include "x/mux/text.hpp"

namespace mux {

namespace {

// How the user addressed the bot, so the listing shows commands the way they can be typed.
std::string address_prefix(const discord::Session& ds, const Mux& m, const Context& ctx) {
  if (ctx.IsPrivate) return "";
  if (ctx.HasPrefix) return m.Prefix;
  const auto me = ds.state.me();
  return "@" + (me ? me->username : std::string()) + " ";
}

constexpr std::string_view kTextHeading = "*Commands can be abbreviated and mixed with other text.*";
constexpr std::string_view kSlashHeading = "*Type / and pick a command from the list; the text commands work too.*";

// `heading`, then the listing in a code block: each described route as `prefix`, its pattern, its Help and
// `hint(pattern)`, padded to the widest pattern with its hint, then its description; about, then
// help, then the rest in byte order.
template <class Hint>
std::string listing(const Mux& m, std::string_view heading, std::string_view prefix, Hint hint) {
  std::size_t width = 0;
  std::map<std::string_view, const mux::Route*> described;
  std::vector<std::string_view> patterns;
  for (const auto& route : m.Routes) {
    if (route->Description.empty()) continue;
    width = std::max(width, route->Pattern.size() + hint(route->Pattern).size());
    described[route->Pattern] = route.get();
    if (route->Pattern != "help" && route->Pattern != "about") patterns.push_back(route->Pattern);
  }
  std::sort(patterns.begin(), patterns.end());
  if (described.contains("help")) patterns.insert(patterns.begin(), "help");
  if (described.contains("about")) patterns.insert(patterns.begin(), "about");

  std::string reply = "\n" + std::string(heading) + "\n```autoit\n";
  for (std::string_view pattern : patterns) {
    const mux::Route& route = *described[pattern];
    const std::string field = route.Pattern + route.Help + std::string(hint(pattern));
    // The width is counted in bytes, the padding in characters.
    const std::size_t runes = rune_count(field);
    reply += prefix;
    reply += field;
    if (runes < width) reply.append(width - runes, ' ');
    reply += " # ";
    reply += route.Description;
    reply += '\n';
  }
  reply += "```\n";
  return reply;
}

std::string_view no_hint(std::string_view) { return {}; }

}  // namespace

// Not a coroutine: the listing is built at once and the send, which holds it, is handed on.
boost::asio::awaitable<void> Mux::Help(discord::Session& ds, const discord::Message& dm, Context& ctx) const {
  return ds.channel_message_send_discarding(dm.channel_id,
                                            listing(*this, kTextHeading, address_prefix(ds, *this, ctx), no_hint));
}

// Slash commands are picked from Discord's list, not abbreviated.
std::string Mux::SlashHelp() const {
  return listing(*this, kSlashHeading, "/", [](std::string_view pattern) -> std::string_view {
    return pattern == "fortune" ? " [file]" : std::string_view();
  });
}

}  // namespace mux
