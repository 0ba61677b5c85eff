#include "x/mux/mux.hpp"

#include <utility>

#include "base/log.hpp"
#include "x/mux/text.hpp"

namespace mux {

Mux New() {
  Mux m;
  m.Prefix = "t!";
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

boost::asio::awaitable<void> Mux::OnMessageCreate(discord::Session& ds, const discord::MessageCreate& mc) const {
  const discord::Message& m = mc.message;
  // Held for the whole call so the id view stays valid; an unknown own user counts as "".
  const std::shared_ptr<const discord::User> me = ds.state.me();
  const std::string_view own_id = me ? std::string_view(me->id) : std::string_view();
  if (m.author.id == own_id) co_return;

  // Everything up to the addressing decision works on views, so chatter that is not meant for
  // the bot costs no more than the channel lookup.
  const std::string_view content = trim_space(m.content);

  std::string guild_id;
  bool is_private = false;
  base::Result<discord::Channel> channel = ds.state.channel(m.channel_id);
  if (!channel) {
    channel = co_await ds.channel(m.channel_id);
    if (!channel) {
      base::log("unable to fetch Channel for Message, " + channel.error().text, base::Priority::kError);
    } else if (base::Result<> added = ds.state.channel_add(*channel); !added) {
      base::log("error updating State with Channel, " + added.error().text, base::Priority::kError);
    }
  }
  if (channel) {
    guild_id = std::move(channel->guild_id);
    is_private = channel->type == discord::kChannelDirectMessage;
  }

  bool has_mention = false;
  bool has_prefix = false;
  if (!is_private) {
    for (const discord::User& user : m.mentions) {
      if (user.id == own_id) {
        has_mention = true;
        break;
      }
    }
    has_prefix = !has_mention && !Prefix.empty() && content.starts_with(Prefix);
  }
  if (!is_private && !has_mention && !has_prefix) co_return;

  Context ctx;
  ctx.GuildID = std::move(guild_id);
  ctx.IsDirected = true;
  ctx.IsPrivate = is_private;
  if (has_mention) {
    ctx.HasMention = true;
    ctx.HasMentionFirst = mention_at(content, 0, own_id) != 0;
    ctx.Content = cut_mentions(content, own_id);
  } else if (has_prefix) {
    ctx.HasPrefix = true;
    ctx.HasMentionFirst = true;
    ctx.Content = content.substr(Prefix.size());
  } else {
    ctx.Content = content;
  }

  Match match = FuzzyMatch(ctx.Content);
  if (match.route != nullptr) {
    ctx.Fields = std::move(match.fields);
    if (match.route->Run) co_await match.route->Run(ds, m, ctx);
    co_return;
  }
  if (Default && ctx.HasMentionFirst && Default->Run) co_await Default->Run(ds, m, ctx);
}

boost::asio::awaitable<void> Mux::Commits(discord::Session&, const discord::Message&, Context&) const { co_return; }

}  // namespace mux
