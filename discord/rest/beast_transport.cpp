#include "discord/rest/beast_transport.hpp"

#include <pthread.h>

#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "base/signal_once.hpp"
#include "discord/rest/connection_pool.hpp"
#include "discord/rest/http_connection.hpp"
#include "discord/rest/request_target.hpp"

namespace discord {

namespace asio = boost::asio;

namespace {

Deadline deadline_from_now() {
  const SteadyTime now = std::chrono::steady_clock::now();
  return {.asked = now, .at = now + BeastTransport::kTimeout};
}

// Whether a request that a kept connection failed goes out once more, on a fresh one. A kept
// connection that the server closed while it sat idle fails the next request in just these
// ways: the write fails, or the peer closes without a byte of answer. Any request goes again
// then. Other failures before the answer (a TLS alert, say) send only requests other than
// POST again: a POST that the server took and then dropped the connection on, unanswered,
// would post twice.
bool worth_sending_again(const HttpRequest& request, FailedAt failed_at) {
  switch (failed_at) {
    case FailedAt::kWrite:
    case FailedAt::kPeerClosedUnanswered: return true;
    case FailedAt::kReadBeforeAnswer: return request.method != "POST";
    default: return false;
  }
}

}  // namespace

// What requests share: the pools by origin, the look-ups and the TLS context. Owned by the
// executor.
struct BeastTransport::Core {
  Core(asio::any_io_executor executor, HttpClientShared shared)
      : executor(std::move(executor)), shared(std::move(shared)) {}

  base::Result<ConnectionPool*> pool_for(const Origin& origin) {
    std::string key = origin.key();
    if (auto found = pools.find(key); found != pools.end()) return found->second.get();
    if (origin.tls && !shared.tls) return std::unexpected(shared.tls.error());
    TlsClientContext* tls = origin.tls ? shared.tls->get() : nullptr;
    auto pool = std::make_unique<ConnectionPool>(executor, origin, *shared.resolver, tls);
    return pools.emplace(std::move(key), std::move(pool)).first->second.get();
  }

  void close() {
    closed = true;
    for (auto& [key, pool] : pools) pool->close();
  }

  // One request, from taking a connection to the answer. `request` outlives the call.
  static asio::awaitable<base::Result<HttpResponse>> run(std::shared_ptr<Core> core, const HttpRequest& request,
                                                         Deadline deadline) {
    if (core->closed) co_return base::fail("transport closed");
    auto target = parse_request_target(request.url);
    if (!target) co_return std::unexpected(target.error());
    auto pool = core->pool_for(target->origin);
    if (!pool) co_return std::unexpected(pool.error());
    bool fresh = false;
    for (;;) {
      auto taken = co_await (*pool)->acquire(deadline, fresh);
      if (!taken) co_return std::unexpected(taken.error());
      std::unique_ptr<HttpConnection> connection = std::move(*taken);
      const bool kept = connection->is_open();
      if (!kept) {
        base::Result<> opened = co_await connection->open(deadline);
        if (!opened) {
          (*pool)->release(std::move(connection), false);
          co_return std::unexpected(opened.error());
        }
      }
      Exchange exchange = co_await connection->exchange(request, target->target, deadline);
      (*pool)->release(std::move(connection), exchange.reusable);
      if (exchange.result || !kept || fresh || !worth_sending_again(request, exchange.failed_at)) {
        co_return std::move(exchange.result);
      }
      fresh = true;
    }
  }

  static asio::awaitable<base::Result<HttpResponse>> run_owning(std::shared_ptr<Core> core, HttpRequest request,
                                                                Deadline deadline) {
    co_return co_await run(std::move(core), request, deadline);
  }

  asio::any_io_executor executor;
  HttpClientShared shared;  // outlives the pools, whose connections use it
  std::unordered_map<std::string, std::unique_ptr<ConnectionPool>> pools;  // by Origin::key()
  bool closed = false;
};

struct BeastTransport::Loop {
  asio::io_context io{1};  // one thread runs it
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
};

BeastTransport::BeastTransport(HostResolver::LookupFunction lookup) : loop_(std::make_unique<Loop>()) {
  core_ = std::make_shared<Core>(loop_->io.get_executor(),
                                 HttpClientShared::make(loop_->io.get_executor(), std::move(lookup)));
  loop_->thread = std::thread([io = &loop_->io] {
    pthread_setname_np(pthread_self(), "rest-io");
    io->run();
  });
}

BeastTransport::BeastTransport(asio::any_io_executor executor, HttpClientShared shared)
    : core_(std::make_shared<Core>(std::move(executor), std::move(shared))) {}

BeastTransport::~BeastTransport() {
  asio::post(core_->executor, [core = core_] { core->close(); });
  if (loop_) {
    // Once closed, the loop runs out of work when the last request has failed and ends.
    loop_->work.reset();
    loop_->thread.join();
  }
}

asio::any_io_executor BeastTransport::executor() const { return core_->executor; }

asio::awaitable<base::Result<HttpResponse>> BeastTransport::async_perform(HttpRequest request) {
  // The deadline is taken here, at the asking, not when the caller first awaits.
  return Core::run_owning(core_, std::move(request), deadline_from_now());
}

asio::awaitable<base::Result<HttpResponse>> BeastTransport::perform(const HttpRequest& request) {
  return Core::run(core_, request, deadline_from_now());
}

base::Result<HttpResponse> BeastTransport::perform_blocking(const HttpRequest& request) {
  const Deadline deadline = deadline_from_now();
  std::optional<base::Result<HttpResponse>> outcome;
  base::SignalOnce done;
  asio::co_spawn(core_->executor, Core::run(core_, request, deadline),
                 [&outcome, &done](std::exception_ptr failure, base::Result<HttpResponse> result) {
                   outcome = failure ? base::fail("transport failure") : std::move(result);
                   done.notify();
                 });
  done.wait();
  return std::move(*outcome);
}

}  // namespace discord
