// A GUILD_CREATE of a large guild: parsing its JSON, decoding the guild and putting it into the
// cache, measured in bytes of JSON per second. Also the lookups handlers make, and what the cache
// holds per guild.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "discord/cache/state.hpp"
#include "discord/records/types.hpp"

namespace {

constexpr std::string_view kGuildId = "613425648685547541";

std::string channel_id(int i) { return std::to_string(700000000000000000LL + i); }

// Channels as Discord sends them in a guild's payload, with the members the client skips.
std::string guild_json(int channels) {
  std::string json = R"({"id":")" + std::string(kGuildId) +
                     R"(","name":"A large guild","icon":null,"owner_id":"80351110224678912","region":"europe",)"
                     R"("member_count":120000,"large":true,"unavailable":false,"roles":[],"emojis":[],"channels":[)";
  for (int i = 0; i < channels; ++i) {
    if (i > 0) json += ',';
    json += R"({"id":")" + channel_id(i) + R"(","type":)" + (i % 10 == 0 ? "4" : "0") + R"(,"name":"channel-)" +
            std::to_string(i) + R"(","position":)" + std::to_string(i) +
            R"(,"parent_id":"613425648685547542","topic":"Talk about the topic of channel )" + std::to_string(i) +
            R"( here, please","nsfw":false,"last_message_id":"790000000000000001","rate_limit_per_user":0,)"
            R"("permission_overwrites":[{"id":"613425648685547541","type":"role","allow":0,"deny":1024,)"
            R"("allow_new":"0","deny_new":"1024"}]})";
  }
  json += R"(],"members":[],"presences":[],"voice_states":[]})";
  return json;
}

void GuildCreate(benchmark::State& run) {
  const std::string json = guild_json(static_cast<int>(run.range(0)));
  discord::State state;
  // The gateway parses each frame into an arena it reuses, as here.
  std::vector<unsigned char> arena(json.size() * 2);
  for (auto _ : run) {
    boost::json::monotonic_resource resource(arena.data(), arena.size());
    boost::json::value value = boost::json::parse(json, &resource);
    discord::Guild guild;
    (void)discord::decode(value, guild);
    state.guild_add(std::move(guild));
    benchmark::ClobberMemory();
  }
  run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations()) * static_cast<std::int64_t>(json.size()));
  run.counters["json_bytes"] = static_cast<double>(json.size());
}
BENCHMARK(GuildCreate)->Arg(80)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The parsing alone, for comparison.
void GuildCreateParseOnly(benchmark::State& run) {
  const std::string json = guild_json(static_cast<int>(run.range(0)));
  std::vector<unsigned char> arena(json.size() * 2);
  for (auto _ : run) {
    boost::json::monotonic_resource resource(arena.data(), arena.size());
    boost::json::value value = boost::json::parse(json, &resource);
    benchmark::DoNotOptimize(value);
  }
  run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations()) * static_cast<std::int64_t>(json.size()));
}
BENCHMARK(GuildCreateParseOnly)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Parsing and decoding, without the cache.
void GuildCreateDecodeOnly(benchmark::State& run) {
  const std::string json = guild_json(static_cast<int>(run.range(0)));
  std::vector<unsigned char> arena(json.size() * 2);
  for (auto _ : run) {
    boost::json::monotonic_resource resource(arena.data(), arena.size());
    boost::json::value value = boost::json::parse(json, &resource);
    discord::Guild guild;
    (void)discord::decode(value, guild);
    benchmark::DoNotOptimize(guild);
  }
  run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations()) * static_cast<std::int64_t>(json.size()));
}
BENCHMARK(GuildCreateDecodeOnly)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Decoding and caching a parsed payload: the client's own share of a GUILD_CREATE.
void GuildCreateFromParsed(benchmark::State& run) {
  const std::string json = guild_json(static_cast<int>(run.range(0)));
  const boost::json::value value = boost::json::parse(json);
  discord::State state;
  for (auto _ : run) {
    discord::Guild guild;
    (void)discord::decode(value, guild);
    state.guild_add(std::move(guild));
  }
  run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations()) * static_cast<std::int64_t>(json.size()));
}
BENCHMARK(GuildCreateFromParsed)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The start-up storm's guilds held at once: the cache's own bytes per guild of 50 channels.
void CachedGuildBytes(benchmark::State& run) {
  const int guilds = static_cast<int>(run.range(0));
  std::size_t bytes = 0;
  for (auto _ : run) {
    discord::State state;
    for (int g = 0; g < guilds; ++g) {
      discord::Guild guild;
      guild.id = std::to_string(310000000000000000LL + g * 1000);
      guild.name = "Storm guild " + std::to_string(g);
      for (int c = 0; c < 50; ++c) {
        discord::Channel& channel = guild.channels.emplace_back();
        channel.id = std::to_string(410000000000000000LL + g * 1000 + c);
        channel.name = "channel-" + std::to_string(c);
        channel.position = c;
      }
      state.guild_add(std::move(guild));
    }
    bytes = state.bytes();
  }
  run.counters["bytes_per_guild"] = static_cast<double>(bytes) / guilds;
}
BENCHMARK(CachedGuildBytes)->Arg(2500)->Unit(benchmark::kMillisecond);

void ChannelLookup(benchmark::State& run) {
  discord::State state;
  const std::string json = guild_json(5000);
  discord::Guild guild;
  (void)discord::decode(boost::json::parse(json), guild);
  state.guild_add(std::move(guild));
  int i = 0;
  const std::string ids[] = {channel_id(1), channel_id(2500), channel_id(4999), channel_id(9999)};
  for (auto _ : run) {
    auto found = state.channel(ids[i++ & 3]);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(ChannelLookup);

}  // namespace
