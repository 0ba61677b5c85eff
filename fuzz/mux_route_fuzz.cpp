// libFuzzer target: the router's addressing and matching. The input makes a route table (prefix,
// patterns, a default route), picks the channel (cached guild channel, direct message, group DM,
// one fetched over HTTP with any type and guild, one that cannot be fetched), the author and the
// mentions, and gives the rest as the message's text. The message runs through OnMessageCreate on
// a session whose HTTP goes to the tests' recording fake, and its text through FuzzyMatch; what
// the router hands a handler must agree with how the message was addressed and with FuzzyMatch.
// The router logs failed channel fetches on standard error: run with -close_fd_mask=2.
// One session serves the whole run (a session starts a loop thread, which would cost more than
// the input's own work); each input starts from the same cache and an empty fake.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "tests/mux_fake_session.hpp"
#include "x/mux/mux.hpp"
#include "x/mux/text.hpp"

namespace {

[[noreturn]] void fail() { __builtin_trap(); }
void check(bool holds) {
  if (!holds) fail();
}

// What FuzzyMatch promises: the first word equal to a pattern wins, with that word and the ones
// after it; else the first pattern begun by the first of the longest words that begin one, with
// all the words; else none.
void check_match(const mux::Mux& m, std::string_view text) {
  const mux::Match match = m.FuzzyMatch(text);
  const std::vector<std::string> words = mux::fields(text);
  for (std::size_t i = 0; i < words.size(); ++i) {
    check(!words[i].empty());
    for (std::size_t at = 0; at < words[i].size(); ++at) check(mux::white_space_at(words[i], at) == 0);
    for (const auto& route : m.Routes) {
      if (route->Pattern != words[i]) continue;
      check(match.route == route.get());
      check(match.fields == std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(i), words.end()));
      return;
    }
  }
  const mux::Route* begun = nullptr;
  std::size_t longest = 0;
  for (const std::string& word : words) {
    for (const auto& route : m.Routes) {
      if (word.size() > longest && std::string_view(route->Pattern).starts_with(word)) {
        begun = route.get();
        longest = word.size();
      }
    }
  }
  check(match.route == begun);
  check(match.fields == words);
}

FakeSession& shared_session() {
  static FakeSession* const session = new FakeSession();  // never destroyed: the run ends with exit()
  return *session;
}

struct Call {
  const mux::Route* route;
  mux::Context ctx;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);

  // The route table: some of the bot's own words, some made up; the last one of the bot's
  // words runs the real help listing, which posts through the fake.
  mux::Mux m = mux::New();
  if (in.ConsumeBool()) m.Prefix = in.ConsumeRandomLengthString(4);
  std::vector<Call> calls;
  const int routes = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < routes; ++i) {
    static const char* const kWords[] = {"help", "fortune", "dump", "about", "he", ""};
    std::string pattern =
        in.ConsumeBool() ? std::string(kWords[in.ConsumeIntegralInRange(0, 5)]) : in.ConsumeRandomLengthString(12);
    mux::Route& route = m.Route(std::move(pattern), in.ConsumeRandomLengthString(16), nullptr);
    route.Help = in.ConsumeRandomLengthString(8);
    const mux::Route* self = &route;
    route.Run = [&calls, &m, self](discord::Session& ds, const discord::Message& dm, mux::Context& ctx) {
      calls.push_back({self, ctx});
      return self->Pattern == "help" ? m.Help(ds, dm, ctx) : done();
    };
  }
  const bool with_default = in.ConsumeBool();
  if (with_default) {
    m.Default = std::make_shared<mux::Route>();
    m.Default->Run = [&calls, &m](discord::Session&, const discord::Message&, mux::Context& ctx) {
      calls.push_back({m.Default.get(), ctx});
      return done();
    };
  }

  // The channel, the author and the mentions.
  FakeSession& fake = shared_session();
  fake.http->clear();
  fake.session.state.channel_remove("40");  // the one channel an input's fetch may have cached
  static const char* const kChannels[] = {"10", "20", "30", "40", "50"};
  const std::string channel = kChannels[in.ConsumeIntegralInRange(0, 4)];
  if (channel == "40") {
    const int type = in.ConsumeIntegral<int>();
    const std::string guild = in.ConsumeBool() ? "1" : in.ConsumeRandomLengthString(4);
    fake.http->channels["40"] = R"({"id":"40","type":)" + std::to_string(type) + R"(,"guild_id":")" +
                                (guild.find_first_of("\"\\") == std::string::npos ? guild : "x") + "\"}";
  }
  const std::string author = in.ConsumeBool() ? "7" : "100";
  std::vector<std::string> mentions;
  const int mentioned = in.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < mentioned; ++i) {
    static const char* const kUsers[] = {"100", "7", "10", "1000"};
    mentions.push_back(in.ConsumeBool() ? kUsers[in.ConsumeIntegralInRange(0, 3)] : in.ConsumeRandomLengthString(4));
  }
  const std::string content = in.ConsumeRemainingBytesAsString();

  check_match(m, content);
  fake.run(m.OnMessageCreate(fake.session, FakeSession::message(channel, content, mentions, author)));

  // At most one handler, never for the bot's own message, and only for an addressed one.
  check(calls.size() <= 1);
  if (calls.empty()) return 0;
  check(author != "100");
  const Call& call = calls.front();
  const mux::Context& ctx = call.ctx;
  check(ctx.IsDirected);
  const bool mentions_bot = std::find(mentions.begin(), mentions.end(), "100") != mentions.end();
  const std::string_view trimmed = mux::trim_space(content);
  if (ctx.IsPrivate) {
    check(!ctx.HasPrefix && !ctx.HasMention && !ctx.HasMentionFirst && ctx.Content == trimmed);
    check(channel == "20" || channel == "40");
  } else if (ctx.HasMention) {
    check(mentions_bot && !ctx.HasPrefix);
  } else {
    check(ctx.HasPrefix && ctx.HasMentionFirst && !mentions_bot && !m.Prefix.empty());
    check(trimmed.starts_with(m.Prefix) && ctx.Content == trimmed.substr(m.Prefix.size()));
  }
  if (channel == "10") check(ctx.GuildID == "1");
  if (channel == "50") check(ctx.GuildID.empty() && !ctx.IsPrivate);

  // The handler is FuzzyMatch's pick for the context's text, or the default route for a message
  // that began with the bot's address and matched nothing.
  const mux::Match match = m.FuzzyMatch(ctx.Content);
  if (call.route == m.Default.get() && with_default) {
    check(match.route == nullptr && ctx.HasMentionFirst && ctx.Fields.empty());
  } else {
    check(match.route == call.route && ctx.Fields == match.fields);
  }
  // Every reply's body is JSON: sent() parses each one.
  (void)fake.http->sent(channel);
  return 0;
}
