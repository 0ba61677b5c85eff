#include "x/mux/mux.hpp"

#include <optional>
#include <utility>

#include "base/log.hpp"
#include "x/mux/misc.hpp"
#include "x/mux/text.hpp"

namespace mux {

Mux New(base::Clock& clock) {
  Mux m;
  m.Prefix = "t!";
  m.Handshake = std::make_shared<DumpHandshake>(clock);
  return m;
}

Route& Mux::Route(std::string pattern, std::string description, HandlerFunc handler) {
  auto route = std::make_shared<mux::Route>();
  route->Pattern = std::move(pattern);
  route->Description = std::move(description);
  route->Run = std::move(handler);
  Routes.push_back(route);
  return *route;
}

Match Mux::FuzzyMatch(std::string_view msg) const {
  mux::Route* exact = nullptr;
  std::size_t exact_at = 0;
  mux::Route* best = nullptr;
  std::size_t best_length = 0;
  for_each_word(msg, [&](std::string_view word) {
    for (const auto& route : Routes) {
      if (route->Pattern == word) {
        exact = route.get();
        exact_at = static_cast<std::size_t>(word.data() - msg.data());
        return false;
      }
      if (word.size() > best_length && std::string_view(route->Pattern).starts_with(word)) {
        best = route.get();
        best_length = word.size();
      }
    }
    return true;
  });
  if (exact != nullptr) return {exact, fields(msg.substr(exact_at))};
  return {best, fields(msg)};
}

namespace {

// The length of the bot's mention ("<@ID>" or "<@!ID>") starting at `pos`, or 0.
std::size_t mention_at(std::string_view text, std::size_t pos, std::string_view id) {
  const std::string_view rest = text.substr(pos);
  if (!rest.starts_with("<@")) return 0;
  const auto id_then_close = [&](std::size_t from) {
    return rest.substr(from).starts_with(id) && rest.substr(from + id.size()).starts_with('>');
  };
  // The form with "!" is tried first, as a greedy "!?" would.
  if (rest.size() > 2 && rest[2] == '!' && id_then_close(3)) return 3 + id.size() + 1;
  if (id_then_close(2)) return 2 + id.size() + 1;
  return 0;
}

// `text` with every mention of the bot cut out, left to right, without overlaps.
std::string cut_mentions(std::string_view text, std::string_view id) {
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t at = text.find("<@"); at != std::string_view::npos; at = text.find("<@", at)) {
    if (std::size_t length = mention_at(text, at, id); length != 0) {
      out.append(text.substr(done, at - done));
      at += length;
      done = at;
    } else {
      ++at;
    }
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace

namespace {

// How a message is addressed to the bot: the one rule of both pick and the first look. A direct
// message needs neither mention nor prefix; a mention, looked for in the message's list alone,
// goes before the prefix, tested on the trimmed text.
enum class Address { kNone, kPrivate, kMention, kPrefix };

Address address_of(const Mux& mux, const discord::Message& m, std::string_view trimmed, bool is_private,
                   std::string_view own_id) {
  if (is_private) return Address::kPrivate;
  for (const discord::User& user : m.mentions) {
    if (user.id == own_id) return Address::kMention;
  }
  if (!mux.Prefix.empty() && trimmed.starts_with(mux.Prefix)) return Address::kPrefix;
  return Address::kNone;
}

// The handler for an addressed message and its Context.
struct Picked {
  const HandlerFunc* run;
  Context ctx;
};

// Decides whether `m` is addressed to the bot, works out its Context and picks the route. A
// plain function, so that none of its working values stays in a frame while the handler runs.
std::optional<Picked> pick(const Mux& mux, const discord::Message& m, std::string_view own_id,
                           const base::Result<discord::Channel>& channel) {
  const std::string_view content = trim_space(m.content);
  const bool is_private = channel && channel->type == discord::kChannelDirectMessage;
  const Address address = address_of(mux, m, content, is_private, own_id);
  if (address == Address::kNone) return std::nullopt;
  const bool has_mention = address == Address::kMention;
  const bool has_prefix = address == Address::kPrefix;

  Picked picked{nullptr, {}};
  Context& ctx = picked.ctx;
  if (channel) ctx.GuildID = channel->guild_id;
  ctx.IsDirected = true;
  ctx.IsPrivate = is_private;
  if (has_mention) {
    ctx.HasMention = true;
    ctx.HasMentionFirst = mention_at(content, 0, own_id) != 0;
    ctx.Content = cut_mentions(content, own_id);
  } else if (has_prefix) {
    ctx.HasPrefix = true;
    ctx.HasMentionFirst = true;
    ctx.Content = content.substr(mux.Prefix.size());
  } else {
    ctx.Content = content;
  }

  Match match = mux.FuzzyMatch(ctx.Content);
  if (match.route != nullptr) {
    if (!match.route->Run) return std::nullopt;
    ctx.Fields = std::move(match.fields);
    picked.run = &match.route->Run;
    return picked;
  }
  if (mux.Default && ctx.HasMentionFirst && mux.Default->Run) {
    picked.run = &mux.Default->Run;
    return picked;
  }
  return std::nullopt;
}

boost::asio::awaitable<void> nothing() { co_return; }

// Holds the Context for as long as the handler runs; the route outlives it (set-up only adds).
boost::asio::awaitable<void> run_handler(const HandlerFunc& run, discord::Session& ds, const discord::Message& m,
                                         Context ctx) {
  co_await run(ds, m, ctx);
}

boost::asio::awaitable<void> route(const Mux& mux, discord::Session& ds, const discord::Message& m,
                                   std::string_view own_id, const base::Result<discord::Channel>& channel) {
  std::optional<Picked> picked = pick(mux, m, own_id, channel);
  if (!picked) return nothing();
  return run_handler(*picked->run, ds, m, std::move(picked->ctx));
}

// A channel that the cache does not hold: fetched (and cached) first.
boost::asio::awaitable<void> fetch_then_route(const Mux& mux, discord::Session& ds, const discord::Message& m,
                                              std::shared_ptr<const discord::User> me) {
  base::Result<discord::Channel> channel = co_await ds.channel(m.channel_id);
  if (!channel) {
    base::log(base::LogLine::kChannelFetch, "unable to fetch Channel for Message, " + channel.error().text);
  } else if (base::Result<> added = ds.state.channel_add(*channel); !added) {
    base::log(base::LogLine::kStateUpdate, "error updating State with Channel, " + added.error().text);
  }
  co_await route(mux, ds, m, me ? std::string_view(me->id) : std::string_view(), channel);
}

}  // namespace

// Not a coroutine itself: a message in a cached channel goes straight to its handler's awaitable,
// so a waiting reply keeps only the frame that holds its Context.
boost::asio::awaitable<void> Mux::OnMessageCreate(discord::Session& ds, const discord::MessageCreate& mc) const {
  const discord::Message& m = mc.message;
  // An unknown own user counts as "".
  std::shared_ptr<const discord::User> me = ds.state.me();
  const std::string_view own_id = me ? std::string_view(me->id) : std::string_view();
  if (m.author.id == own_id) return nothing();
  base::Result<discord::Channel> channel = ds.state.channel(m.channel_id);
  if (!channel) return fetch_then_route(*this, ds, m, std::move(me));
  return route(*this, ds, m, own_id, channel);
}

bool Mux::Addressed(discord::Session& ds, const discord::Message& m) const {
  std::shared_ptr<const discord::User> me = ds.state.me();
  const std::string_view own_id = me ? std::string_view(me->id) : std::string_view();
  if (m.author.id == own_id) return false;
  const std::optional<int> type = ds.state.channel_type(m.channel_id);
  if (!type) return true;  // fetched first, whatever it holds
  const bool is_private = *type == discord::kChannelDirectMessage;
  return address_of(*this, m, trim_space(m.content), is_private, own_id) != Address::kNone;
}

boost::asio::awaitable<void> Mux::Commits(discord::Session&, const discord::Message&, Context&) const { co_return; }

}  // namespace mux
