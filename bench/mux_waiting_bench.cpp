// What a reply costs while it waits for its channel's bucket: t!about over a few cached channels
// whose buckets Discord holds for an hour after their first post, so every later reply waits in
// the rate limiter. Counted by a global operator new: the heap bytes (as malloc rounds them) and
// the allocations still held per waiting reply once every message has reached its wait, the
// shared event record included. Set TOVRIN_BENCH_SIZES=1 to print the sizes held per reply.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "base/loop.hpp"
#include "discord/session.hpp"
#include "http/http.hpp"
#include "x/mux/mux.hpp"

namespace {

// Every allocation made while `tracking` is set, until it is freed: those through operator new
// and Asio's coroutine frames (aligned_alloc, given back with free).
std::atomic<bool> tracking{false};
std::mutex tracked_mutex;

// The map's nodes come from pages of its own, outside malloc's heap, so they are not counted in
// what the replies hold; they are never given back.
template <class T>
struct OffHeap {
  using value_type = T;
  OffHeap() = default;
  template <class U>
  OffHeap(const OffHeap<U>&) {}  // NOLINT
  T* allocate(std::size_t n) {
    static char* next = nullptr;
    static char* end = nullptr;
    const std::size_t bytes = (n * sizeof(T) + 15) & ~std::size_t{15};
    if (next == nullptr || next + bytes > end) {
      const std::size_t chunk = std::max<std::size_t>(bytes, std::size_t{1} << 30);
      void* pages = mmap(nullptr, chunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (pages == MAP_FAILED) throw std::bad_alloc();
      next = static_cast<char*>(pages);
      end = next + chunk;
    }
    T* out = reinterpret_cast<T*>(next);
    next += bytes;
    return out;
  }
  void deallocate(T*, std::size_t) {}
  template <class U>
  bool operator==(const OffHeap<U>&) const {
    return true;
  }
};
using Tracked = std::unordered_map<void*, std::size_t, std::hash<void*>, std::equal_to<void*>,
                                   OffHeap<std::pair<void* const, std::size_t>>>;
Tracked* tracked = nullptr;
thread_local bool inside = false;  // the map's own nodes are not tracked

void track(void* p, std::size_t size) {
  if (!tracking || inside || p == nullptr) return;
  inside = true;
  {
    std::lock_guard lock(tracked_mutex);
    tracked->emplace(p, size);
  }
  inside = false;
}

}  // namespace

extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);
extern "C" void __libc_free(void* p);

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) {
  void* p = __libc_memalign(alignment, size);
  track(p, size);
  return p;
}

extern "C" void free(void* p) {
  if (p != nullptr && tracked != nullptr && !inside) {
    inside = true;
    {
      std::lock_guard lock(tracked_mutex);
      if (tracked != nullptr) tracked->erase(p);
    }
    inside = false;
  }
  __libc_free(p);
}

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  track(p, size);
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kChannels = 50;

// A created message for every post, with the bucket spent for an hour.
class HeldBuckets : public http::HttpTransport {
 public:
  std::atomic<long> posts{0};
  boost::asio::awaitable<base::Result<http::HttpResponse>> perform(const http::HttpRequest&) override {
    ++posts;
    co_return http::HttpResponse{
        200,
        "200 OK",
        {{"X-RateLimit-Limit", "1"}, {"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset-After", "3600"}},
        R"({"id":"999","channel_id":"1","content":"x"})"};
  }
};

boost::asio::awaitable<void> nothing() { co_return; }

void WaitingAbout(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  const bool print_sizes = std::getenv("TOVRIN_BENCH_SIZES") != nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    auto transport = std::make_unique<HeldBuckets>();
    HeldBuckets& network = *transport;
    auto session = std::make_unique<discord::Session>(std::move(transport), "http://bench/api/v6/");
    session->state.set_me(discord::User{"712345678901234567", "tovrin", "0001", true});
    discord::Guild guild;
    guild.id = "612345678901234567";
    for (int i = 0; i < kChannels; ++i) {
      discord::Channel channel;
      channel.id = std::to_string(812345678901234500L + i);
      channel.guild_id = guild.id;
      guild.channels.push_back(channel);
    }
    session->state.guild_add(guild);
    mux::Mux router = mux::New();
    router.Route("about", "x", std::bind_front(&mux::Mux::About, &router));
    session->add_handler(std::bind_front(&mux::Mux::OnMessageCreate, &router));
    base::block_on(session->executor(), nothing());
    Tracked held;
    held.reserve(64 * static_cast<std::size_t>(messages));
    tracked = &held;
    const std::size_t bytes_before = mallinfo2().uordblks;
    state.ResumeTiming();

    tracking = true;
    for (int i = 0; i < messages; ++i) {
      discord::MessageCreate mc;
      mc.message.id = std::to_string(912345678901234567L + i);
      mc.message.channel_id = std::to_string(812345678901234500L + i % kChannels);
      mc.message.guild_id = guild.id;
      mc.message.content = "t!about";
      mc.message.author = discord::User{"512345678901234567", "someone", "0002", false};
      session->dispatch(std::move(mc));
    }
    // Each handler runs to its wait within a few steps of the loop; the loop serves in order.
    for (int i = 0; i < 8; ++i) base::block_on(session->executor(), nothing());
    tracking = false;

    state.PauseTiming();
    const long waiting = messages - network.posts;
    if (network.posts != kChannels) state.SkipWithError("not one post per channel");
    const double bytes = static_cast<double>(mallinfo2().uordblks - bytes_before);
    state.counters["bytes_per_waiting_reply"] = bytes / static_cast<double>(waiting);
    std::map<std::size_t, long> by_size;
    {
      std::lock_guard lock(tracked_mutex);
      inside = true;
      state.counters["allocations_per_waiting_reply"] = static_cast<double>(held.size()) / waiting;
      for (auto [p, size] : held) ++by_size[size];
      tracked = nullptr;
      inside = false;
    }
    if (print_sizes) {
      for (auto [size, n] : by_size) std::printf("%6zu bytes: %8.2f per waiting reply\n", size, double(n) / waiting);
    }
    session.reset();
    state.ResumeTiming();
  }
}

}  // namespace

// Timed on the wall clock: the replies run on the loop's thread, not the benchmark's.
BENCHMARK(WaitingAbout)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
