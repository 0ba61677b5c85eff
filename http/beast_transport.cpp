#include "http/beast_transport.hpp"

#include <string>
#include <unordered_map>
#include <utility>

#include <boost/asio/post.hpp>

#include "http/connection_pool.hpp"
#include "http/http_connection.hpp"
#include "http/request_target.hpp"

namespace http {

namespace asio = boost::asio;

namespace {

bool idempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS";
}

}  // namespace

bool may_send_again(std::string_view method, const base::Error& error, FailedAt failed_at, bool reused) {
  if (!reused || error.is(base::ErrorKind::kTimedOut)) return false;
  switch (failed_at) {
    case FailedAt::kUnsent: return true;
    case FailedAt::kWrite:
    case FailedAt::kBeforeAnswer: return idempotent(method);
    default: return false;
  }
}

// What requests share: the pools by origin, the look-ups and the TLS context. Owned by the
// executor.
struct BeastTransport::Core {
  Core(asio::any_io_executor executor, HttpClientShared shared, std::chrono::milliseconds attempt_timeout)
      : executor(std::move(executor)), shared(std::move(shared)), attempt_timeout(attempt_timeout) {}

  Deadline attempt_deadline() const {
    const SteadyTime now = std::chrono::steady_clock::now();
    return {.start = now, .at = now + attempt_timeout};
  }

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
  static asio::awaitable<base::Result<HttpResponse>> run(std::shared_ptr<Core> core, const HttpRequest& request) {
    if (core->closed) co_return base::fail("transport closed", base::ErrorKind::kClosed);
    base::Result<RequestTarget> parsed;
    if (!request.origin) {
      parsed = parse_request_target(request.url);
      if (!parsed) co_return std::unexpected(parsed.error());
    }
    const Origin& origin = request.origin ? *request.origin : parsed->origin;
    const std::string& target = request.origin ? request.target : parsed->target;
    auto pool = core->pool_for(origin);
    if (!pool) co_return std::unexpected(pool.error());
    for (bool fresh = false;; fresh = true) {
      auto taken = co_await (*pool)->acquire(fresh);
      if (!taken) co_return std::unexpected(taken.error());
      std::unique_ptr<HttpConnection> connection = std::move(*taken);
      // The attempt's time starts here: the wait for a connection does not count against it.
      const Deadline deadline = core->attempt_deadline();
      const bool reused = connection->is_open();
      if (!reused) {
        base::Result<> opened = co_await connection->open(deadline);
        if (!opened) {
          (*pool)->release(std::move(connection), false);
          co_return std::unexpected(opened.error());
        }
      }
      Exchange exchange = co_await connection->exchange(request, target, deadline);
      (*pool)->release(std::move(connection), exchange.reusable);
      if (exchange.result || fresh ||
          !may_send_again(request.method, exchange.result.error(), exchange.failed_at, reused)) {
        co_return std::move(exchange.result);
      }
    }
  }

  static asio::awaitable<base::Result<HttpResponse>> run_owning(std::shared_ptr<Core> core, HttpRequest request) {
    co_return co_await run(std::move(core), request);
  }

  asio::any_io_executor executor;
  HttpClientShared shared;  // outlives the pools, whose connections use it
  const std::chrono::milliseconds attempt_timeout;
  std::unordered_map<std::string, std::unique_ptr<ConnectionPool>> pools;  // by Origin::key()
  bool closed = false;
};

BeastTransport::BeastTransport(asio::any_io_executor executor, HttpClientShared shared,
                               std::chrono::milliseconds attempt_timeout)
    : core_(std::make_shared<Core>(std::move(executor), std::move(shared), attempt_timeout)) {}

BeastTransport::~BeastTransport() {
  asio::post(core_->executor, [core = core_] { core->close(); });
}

asio::any_io_executor BeastTransport::executor() const { return core_->executor; }

asio::awaitable<base::Result<HttpResponse>> BeastTransport::async_perform(HttpRequest request) {
  return Core::run_owning(core_, std::move(request));
}

asio::awaitable<base::Result<HttpResponse>> BeastTransport::perform(const HttpRequest& request) {
  return Core::run(core_, request);
}

}  // namespace http
