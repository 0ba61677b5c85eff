#include "http/connection_pool.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/steady_timer.hpp>

namespace http {

namespace asio = boost::asio;

ConnectionPool::ConnectionPool(asio::any_io_executor executor, Origin origin, HostResolver& resolver,
                               TlsClientContext* tls, std::size_t max_connections, std::size_t max_kept_idle,
                               std::chrono::milliseconds surplus_idle)
    : executor_(std::move(executor)),
      origin_(std::move(origin)),
      resolver_(resolver),
      tls_(tls),
      max_connections_(max_connections),
      max_kept_idle_(max_kept_idle),
      surplus_idle_(surplus_idle),
      sweep_(executor_) {}

ConnectionPool::~ConnectionPool() { close(); }

std::unique_ptr<HttpConnection> ConnectionPool::make_connection() {
  return std::make_unique<HttpConnection>(executor_, origin_, resolver_, tls_, &session_);
}

std::unique_ptr<HttpConnection> ConnectionPool::lend(std::unique_ptr<HttpConnection> connection) {
  lent_.insert(connection.get());
  return connection;
}

void ConnectionPool::drop_idle(std::size_t index) {
  idle_[index]->close();
  idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(index));
  --connections_;
}

asio::awaitable<base::Result<std::unique_ptr<HttpConnection>>> ConnectionPool::acquire(bool fresh) {
  if (closed_) co_return base::fail("transport closed", base::ErrorKind::kClosed);
  const SteadyTime now = std::chrono::steady_clock::now();
  // The oldest sit at the front; stale ones would only be closed when reached.
  while (!idle_.empty() && now - idle_.front()->idle_since() >= kMaxIdle) drop_idle(0);
  while (!fresh && !idle_.empty()) {
    std::unique_ptr<HttpConnection> connection = std::move(idle_.back());
    idle_.pop_back();
    if (connection->fit_after_idle()) co_return lend(std::move(connection));
    connection->close();  // closed by the server, or sent something unasked: its place goes to a new one
    --connections_;
  }
  if (connections_ < max_connections_ || (fresh && !idle_.empty())) {
    if (connections_ >= max_connections_) drop_idle(0);  // a fresh one takes the oldest idle one's place
    ++connections_;
    co_return lend(make_connection());
  }
  Waiters::WaitResult handed = co_await waiters_.wait();
  if (closed_) co_return base::fail("transport closed", base::ErrorKind::kClosed);
  if (!handed) co_return base::cancelled();
  std::unique_ptr<HttpConnection> connection = std::move(*handed);
  if (fresh && connection->is_open()) {
    connection->close();
    connection = make_connection();
  }
  co_return lend(std::move(connection));
}

void ConnectionPool::release(std::unique_ptr<HttpConnection> connection, bool reusable) {
  lent_.erase(connection.get());
  if (!reusable || closed_ || !connection->is_open()) {
    connection->close();
    connection.reset();
    if (closed_ || waiters_.empty()) {
      --connections_;
      return;
    }
    connection = make_connection();  // the waiter opens it in the closed one's place
  } else {
    connection->mark_idle(std::chrono::steady_clock::now());
  }
  if (waiters_.empty()) {
    if (max_kept_idle_ == 0 && surplus_idle_.count() == 0) {
      connection->close();
      --connections_;
      return;
    }
    idle_.push_back(std::move(connection));
    trim(std::chrono::steady_clock::now());
    return;
  }
  (void)hand_over(connection);
}

bool ConnectionPool::hand_over(std::unique_ptr<HttpConnection>& connection) {
  return waiters_.wake_one([&](std::unique_ptr<HttpConnection>& slot) { slot = std::move(connection); });
}

void ConnectionPool::pass_on_unclaimed(std::unique_ptr<HttpConnection> connection) {
  if (closed_ || connection == nullptr) return;  // a closing already closed and counted it
  if (hand_over(connection)) return;
  release(std::move(connection), true);  // nobody waits: kept idle, or its place freed
}

void ConnectionPool::trim(SteadyTime now) {
  // The oldest first: the newest have the longest to live before the server drops them.
  while (idle_.size() > max_kept_idle_ && now - idle_.front()->idle_since() >= surplus_idle_) drop_idle(0);
  arm_sweep();
}

void ConnectionPool::arm_sweep() {
  if (sweep_armed_ || closed_ || idle_.size() <= max_kept_idle_) return;
  sweep_armed_ = true;
  sweep_.expires_at(idle_.front()->idle_since() + surplus_idle_);
  sweep_.async_wait([this, alive = std::weak_ptr<char>(alive_)](boost::system::error_code) {
    if (alive.expired()) return;
    sweep_armed_ = false;
    trim(std::chrono::steady_clock::now());
  });
}

void ConnectionPool::close() {
  closed_ = true;
  sweep_.cancel();
  for (auto& connection : idle_) connection->close();
  connections_ -= idle_.size();
  idle_.clear();
  for (HttpConnection* connection : lent_) connection->close();
  // Handed over, not yet taken up: their requests resume to find the pool closed.
  waiters_.for_each_woken([this](std::unique_ptr<HttpConnection>& connection) {
    if (connection == nullptr) return;
    connection->close();
    connection.reset();
    --connections_;
  });
  waiters_.wake_all();  // each finds the pool closed
}

}  // namespace http
