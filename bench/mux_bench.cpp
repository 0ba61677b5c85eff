// The router's cost per message on a cached channel: chatter that is not addressed to the bot,
// and commands by prefix and by mention (no-op handlers), plus the word matcher alone.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/loop.hpp"
#include "discord/session.hpp"
#include "http/http.hpp"
#include "x/mux/mux.hpp"

namespace {

// No request is expected: every channel used here is cached.
class NoNetwork : public http::HttpTransport {
 public:
  boost::asio::awaitable<base::Result<http::HttpResponse>> perform(const http::HttpRequest&) override {
    co_return base::fail("no network in the benchmark");
  }
};

boost::asio::awaitable<void> done() { co_return; }

struct Bot {
  discord::Session session{std::make_unique<NoNetwork>(), "http://bench/api/v6/"};
  mux::Mux router = mux::New();
  long handled = 0;

  Bot() {
    session.state.set_me(discord::User{"712345678901234567", "tovrin", "0001", true});
    discord::Guild guild;
    guild.id = "612345678901234567";
    discord::Channel channel;
    channel.id = "812345678901234567";
    channel.guild_id = guild.id;
    channel.name = "general";
    guild.channels.push_back(channel);
    session.state.guild_add(guild);
    for (const char* pattern : {"help", "fortune", "dump", "about"}) {
      router.Route(pattern, "x", [this](discord::Session&, const discord::Message&, mux::Context&) {
        ++handled;
        return done();
      });
    }
  }

  discord::MessageCreate message(std::string content, bool mention = false) {
    discord::MessageCreate mc;
    mc.message.id = "912345678901234567";
    mc.message.channel_id = "812345678901234567";
    mc.message.content = std::move(content);
    mc.message.author.id = "512345678901234567";
    if (mention) mc.message.mentions.push_back(discord::User{"712345678901234567", "tovrin", "0001", true});
    return mc;
  }
};

void run(benchmark::State& state, const std::string& content, bool mention, long want_handled) {
  Bot bot;
  const discord::MessageCreate mc = bot.message(content, mention);
  // The whole timed loop runs on the session's loop, as the handlers do, so each iteration costs
  // one handler call and not a hand-over between threads.
  base::block_on(
      bot.session.executor(),
      [](benchmark::State& state, Bot& bot, const discord::MessageCreate& mc) -> boost::asio::awaitable<void> {
        for (auto _ : state) co_await bot.router.OnMessageCreate(bot.session, mc);
      }(state, bot, mc));
  if (bot.handled != want_handled * static_cast<long>(state.iterations())) state.SkipWithError("wrong dispatch");
}

void Chatter(benchmark::State& state) {
  run(state, "did anyone see the new release notes? the fortune file looks different", false, 0);
}
void PrefixCommand(benchmark::State& state) { run(state, "t!fortune quaz", false, 1); }
void MentionCommand(benchmark::State& state) { run(state, "<@712345678901234567> he, what can you do? help", true, 1); }

void FuzzyMatch(benchmark::State& state) {
  Bot bot;
  for (auto _ : state) benchmark::DoNotOptimize(bot.router.FuzzyMatch("du fortune x"));
}

}  // namespace

// Timed on the wall clock: the work runs on the loop's thread, not the benchmark's.
BENCHMARK(Chatter)->UseRealTime();
BENCHMARK(PrefixCommand)->UseRealTime();
BENCHMARK(MentionCommand)->UseRealTime();
BENCHMARK(FuzzyMatch);
