// Gateway costs: a large compressed GUILD_CREATE from frame to cache, and one MESSAGE_CREATE
// from frame to the start of its handler's coroutine on the session's loop, beside the host's
// cost of starting a thread.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>

#include "base/loop.hpp"

#include "discord/cache/events.hpp"
#include "discord/frame/decoder.hpp"
#include "discord/session.hpp"
#include "http/http.hpp"
#include "tests/zlib_compress.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string guild_create_json(int channels) {
  std::string json = R"({"op":0,"s":2,"t":"GUILD_CREATE","d":{"id":"410000000000000001","name":"Bench Guild",)"
                     R"("member_count":5000,"large":true,"channels":[)";
  for (int i = 0; i < channels; ++i) {
    if (i != 0) json += ',';
    std::string id = std::to_string(420000000000000000LL + i);
    json += R"({"id":")" + id + R"(","type":0,"name":"channel-)" + std::to_string(i) + R"(","position":)" +
            std::to_string(i) + R"(,"topic":"A channel for talking about things number )" + std::to_string(i) +
            R"(","nsfw":false,"last_message_id":")" + id +
            R"(","rate_limit_per_user":0,)"
            R"("parent_id":"410000000000000002","permission_overwrites":[]})";
  }
  json += "]}}";
  return json;
}

const std::string& guild_json() {
  static const std::string json = guild_create_json(5000);
  return json;
}

// Whole path for the compressed frame `json`: inflate, parse, decode and apply to the cache.
// The cache holds the guild already (as after every reconnection), or starts empty each time.
void zlib_frame_into_cache(benchmark::State& bench, const std::string& json, bool empty_cache) {
  const std::string zipped = fixtures::zlib_compress(json, Z_DEFAULT_COMPRESSION);
  discord::FrameDecoder decoder;
  std::optional<discord::State> state(std::in_place);
  for (auto _ : bench) {
    if (empty_cache) {
      bench.PauseTiming();
      state.reset();
      state.emplace();
      bench.ResumeTiming();
    }
    auto frame = decoder.decode(true, zipped);
    auto applied = discord::apply_event(*state, *frame);
    benchmark::DoNotOptimize(applied);
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * json.size()));
  bench.counters["json_bytes"] = static_cast<double>(json.size());
  bench.counters["zlib_bytes"] = static_cast<double>(zipped.size());
}

void BM_GuildCreateZlibToCache(benchmark::State& bench) { zlib_frame_into_cache(bench, guild_json(), false); }
BENCHMARK(BM_GuildCreateZlibToCache)->Unit(benchmark::kMillisecond);

// The first listing of the guild: every channel is new.
void BM_GuildCreateZlibIntoEmptyCache(benchmark::State& bench) { zlib_frame_into_cache(bench, guild_json(), true); }
BENCHMARK(BM_GuildCreateZlibIntoEmptyCache)->Unit(benchmark::kMillisecond);

// The same frame with "t" after "d", so the payload is parsed into a tree first: what reading it
// straight into its record saves.
void BM_GuildCreateZlibToCacheThroughTree(benchmark::State& bench) {
  std::string json = guild_json();
  constexpr std::string_view kName = R"("t":"GUILD_CREATE",)";
  json.erase(json.find(kName), kName.size());
  json.insert(json.size() - 1, R"(,"t":"GUILD_CREATE")");
  zlib_frame_into_cache(bench, json, false);
}
BENCHMARK(BM_GuildCreateZlibToCacheThroughTree)->Unit(benchmark::kMillisecond);

// The parts: inflate, and parse straight into the guild's record.
void BM_GuildCreateZlibDecodeOnly(benchmark::State& bench) {
  const std::string zipped = fixtures::zlib_compress(guild_json(), Z_DEFAULT_COMPRESSION);
  discord::FrameDecoder decoder;
  for (auto _ : bench) {
    auto frame = decoder.decode(true, zipped);
    benchmark::DoNotOptimize(frame);
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * guild_json().size()));
}
BENCHMARK(BM_GuildCreateZlibDecodeOnly)->Unit(benchmark::kMillisecond);

// A payload that came as a parsed tree (when "t" follows "d"): decoding the tree into records
// and applying them.
void BM_GuildCreateApplyOnly(benchmark::State& bench) {
  boost::json::value frame = boost::json::parse(guild_json());
  const boost::json::value& d = frame.at("d");
  discord::State state;
  for (auto _ : bench) {
    auto applied = discord::apply_event(state, "GUILD_CREATE", &d);
    benchmark::DoNotOptimize(applied);
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * guild_json().size()));
}
BENCHMARK(BM_GuildCreateApplyOnly)->Unit(benchmark::kMillisecond);

constexpr std::string_view kMessageFrame =
    R"({"op":0,"s":7,"t":"MESSAGE_CREATE","d":{"id":"430000000000000001","channel_id":"420000000000000001",)"
    R"("guild_id":"410000000000000001","content":"t!fortune quaz","author":{"id":"440000000000000001",)"
    R"("username":"someone","discriminator":"0001"},"mentions":[],"timestamp":"2026-12-21T09:00:00.000000+00:00"}})";

class NoTransport : public http::HttpTransport {
 public:
  boost::asio::awaitable<base::Result<http::HttpResponse>> perform(const http::HttpRequest&) override {
    co_return base::fail("offline");
  }
};

// Waits until the started thread has stamped its start: spinning, as a busy starter would leave
// its CPU, or blocked, as a starter with nothing else to do.
std::int64_t wait_for_start(std::atomic<std::int64_t>& started, bool block) {
  std::int64_t at = 0;
  while ((at = started.load(std::memory_order_acquire)) == 0) {
    if (block) started.wait(0, std::memory_order_acquire);
  }
  return at;
}

// One MESSAGE_CREATE as the reader handles it on the session's loop: decode, apply, dispatch,
// then the reader waits for its next frame, which lets the loop start the handler's coroutine.
// Timed from the frame to the handler's first instruction.
boost::asio::awaitable<std::int64_t> read_one(discord::Session& session, discord::FrameDecoder& decoder,
                                              std::int64_t& started) {
  started = 0;
  const std::int64_t begin = Clock::now().time_since_epoch().count();
  auto frame = decoder.decode(false, kMessageFrame);
  auto applied = discord::apply_event(session.state, *frame);
  session.dispatch(std::move(*applied.message));
  while (started == 0) co_await boost::asio::post(boost::asio::use_awaitable);
  co_return started - begin;
}

void BM_MessageCreateToHandlerStart(benchmark::State& bench) {
  discord::Session session(std::make_unique<NoTransport>(), "http://127.0.0.1:1/");
  std::int64_t started = 0;  // only the loop touches it
  session.add_handler([&started](discord::Session&, const discord::MessageCreate&) -> boost::asio::awaitable<void> {
    started = Clock::now().time_since_epoch().count();
    co_return;
  });
  discord::FrameDecoder decoder;
  for (auto _ : bench) {
    std::int64_t took = base::block_on(session.executor(), read_one(session, decoder, started));
    bench.SetIterationTime(std::chrono::duration<double>(Clock::duration(took)).count());
  }
}
BENCHMARK(BM_MessageCreateToHandlerStart)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same frame up to the handler list, without the loop's dispatch: decoding and the cache.
void BM_MessageCreateDecodeAndApply(benchmark::State& bench) {
  discord::State state;
  discord::FrameDecoder decoder;
  for (auto _ : bench) {
    auto frame = decoder.decode(false, kMessageFrame);
    auto applied = discord::apply_event(state, *frame);
    benchmark::DoNotOptimize(applied);
  }
}
BENCHMARK(BM_MessageCreateDecodeAndApply)->Unit(benchmark::kMicrosecond);

// The frame into the reader's one kept record, as the gateway takes every message: its payload
// read while parsed, or (ThroughTree) parsed into a tree first and decoded from it.
void message_into_kept_record(benchmark::State& bench, discord::MessageReading reading) {
  discord::FrameDecoder decoder(discord::Inflater::kDefaultPieceSize, discord::FrameLimits{},
                                discord::GatewayCompression::kPayload, reading);
  discord::Message kept;
  for (auto _ : bench) {
    auto frame = decoder.decode(false, kMessageFrame);
    auto decoded = discord::read_message(*frame, kept);
    benchmark::DoNotOptimize(decoded);
  }
}
void BM_MessageCreateIntoKeptRecord(benchmark::State& bench) {
  message_into_kept_record(bench, discord::MessageReading::kWhileParsing);
}
BENCHMARK(BM_MessageCreateIntoKeptRecord)->Unit(benchmark::kMicrosecond);
void BM_MessageCreateIntoKeptRecordThroughTree(benchmark::State& bench) {
  message_into_kept_record(bench, discord::MessageReading::kAsTree);
}
BENCHMARK(BM_MessageCreateIntoKeptRecordThroughTree)->Unit(benchmark::kMicrosecond);

// The floor set by the host: starting a detached std::thread until its first instruction.
void BM_ThreadStartBaseline(benchmark::State& bench) {
  for (auto _ : bench) {
    std::atomic<std::int64_t> started{0};
    auto begin = Clock::now();
    std::thread([&started] {
      started.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
      started.notify_one();
    }).detach();
    std::int64_t at = wait_for_start(started, bench.range(0) != 0);
    bench.SetIterationTime(std::chrono::duration<double>(Clock::time_point(Clock::duration(at)) - begin).count());
  }
}
BENCHMARK(BM_ThreadStartBaseline)
    ->ArgName("reader_blocks")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
