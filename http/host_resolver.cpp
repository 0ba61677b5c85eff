#include "http/host_resolver.hpp"

#include <pthread.h>

#include <charconv>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "base/wait_queue.hpp"

namespace http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

// One host and port: a look-up under way (with those who wait for it, whom its end wakes), or its
// result.
struct HostResolver::Entry {
  bool done = false;
  base::Result<Endpoints> result = base::fail("not looked up");
  SteadyClock::time_point expires{};
  base::WaitQueue waiters;
};

struct HostResolver::Core {
  Core(asio::any_io_executor executor, LookupFunction lookup, SteadyClock::duration keep)
      : executor(std::move(executor)), lookup(std::move(lookup)), keep(keep) {}

  // The entry to wait for: a fresh result, the look-up under way, or a new one, started here.
  std::shared_ptr<Entry> entry_for(const std::shared_ptr<Core>& self, const std::string& key, const std::string& host,
                                   const std::string& port) {
    if (auto found = entries.find(key); found != entries.end()) {
      if (!found->second->done || SteadyClock::now() < found->second->expires) return found->second;
      entries.erase(found);
    }
    auto entry = std::make_shared<Entry>();
    entries.emplace(key, entry);
    try {
      std::thread([self, key, host, port, entry] {
        pthread_setname_np(pthread_self(), "resolve");
        base::Result<Endpoints> result = self->lookup(host, port);
        if (result && result->empty()) result = base::fail("no address");
        std::lock_guard lock(self->mutex);
        if (!self->open) return;
        asio::post(self->executor, [self, key, entry, result = std::move(result)]() mutable {
          self->finish(key, entry, std::move(result));
        });
      }).detach();
    } catch (const std::system_error& error) {
      finish(key, entry, base::fail(std::string("no look-up thread: ") + error.what()));
    }
    return entry;
  }

  // On the loop: keeps a found result, wakes every waiter.
  void finish(const std::string& key, const std::shared_ptr<Entry>& entry, base::Result<Endpoints> result) {
    entry->done = true;
    entry->result = std::move(result);
    entry->expires = SteadyClock::now() + keep;
    auto found = entries.find(key);
    if (found != entries.end() && found->second == entry && !entry->result) entries.erase(found);
    entry->waiters.wake_all();
  }

  const asio::any_io_executor executor;
  const LookupFunction lookup;
  const SteadyClock::duration keep;
  std::unordered_map<std::string, std::shared_ptr<Entry>> entries;  // by key(): the loop's alone

  std::mutex mutex;  // guards `open` between the loop's owner and the look-up threads
  bool open = true;  // false once the resolver is gone: results are no longer posted
};

namespace {

// The port first: it has no colon, and an IPv6 host does.
std::string key(const std::string& host, const std::string& port) { return port + " " + host; }

std::unexpected<base::Error> not_found(std::string reason) {
  return base::fail(std::move(reason), base::ErrorKind::kNotFound);
}

}  // namespace

HostResolver::HostResolver(asio::any_io_executor executor, LookupFunction lookup, SteadyClock::duration keep)
    : core_(std::make_shared<Core>(std::move(executor), std::move(lookup), keep)) {}

HostResolver::~HostResolver() {
  std::lock_guard lock(core_->mutex);
  core_->open = false;
}

asio::awaitable<HostResolver::Resolved> HostResolver::resolve(const std::string& host, const std::string& port,
                                                              SteadyClock::time_point deadline,
                                                              asio::steady_timer& timer) {
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(host, ec);
  if (!ec) {
    unsigned short number = 0;
    const auto [end, failed] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (failed != std::errc() || end != port.data() + port.size()) {
      co_return not_found("bad port " + port);
    }
    co_return Endpoints{tcp::endpoint(address, number)};
  }
  // Holds the entry itself: forget() or an expiry may take it out of the table meanwhile.
  const std::shared_ptr<Entry> entry = core_->entry_for(core_, key(host, port), host, port);
  if (!entry->done) {
    base::Result<> woken = co_await entry->waiters.wait_until(timer, deadline);
    if (!entry->done && !woken) co_return std::unexpected(std::move(woken.error()));
    if (!entry->done) co_return base::fail("timed out", base::ErrorKind::kTimedOut);  // woken early
  }
  if (!entry->result) co_return not_found(entry->result.error().text);
  co_return *entry->result;
}

void HostResolver::forget(const std::string& host, const std::string& port) {
  auto found = core_->entries.find(key(host, port));
  if (found != core_->entries.end() && found->second->done) core_->entries.erase(found);
}

base::Result<HostResolver::Endpoints> HostResolver::system_lookup(const std::string& host, const std::string& port) {
  // A context of its own only for the resolver object: the synchronous call is getaddrinfo itself.
  asio::io_context io;
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  const tcp::resolver::results_type found = resolver.resolve(host, port, ec);
  if (ec) return base::fail(ec.message());
  Endpoints endpoints;
  for (const auto& entry : found) endpoints.push_back(entry.endpoint());
  return endpoints;
}

}  // namespace http
