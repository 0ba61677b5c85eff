#include "service.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/as_values.hpp"
#include "base/loop.hpp"
#include "base/service_notify.hpp"
#include "discord/gateway/close_codes.hpp"

namespace tovrin {

namespace asio = boost::asio;

namespace {

std::string connected_line(const discord::Session& session) {
  std::shared_ptr<const discord::User> me = session.state.me();
  std::string line = "Connected as ";
  line += me ? me->username : std::string("(unknown user)");
  line += ", shard " + std::to_string(session.shard.id) + " of " + std::to_string(session.shard.count);
  return line;
}

// Sends on the clock for as long as the loop runs: a wedged loop sends nothing, and systemd steps
// in. Ends with the loop, which drops it where it sleeps.
asio::awaitable<void> keep_alive(std::chrono::microseconds interval, base::Clock& clock) {
  for (;;) {
    (void)base::notify_service("WATCHDOG=1");
    co_await clock.sleep_for(interval);
  }
}

}  // namespace

std::string status_line(const discord::Session& session, const discord::GatewayStatus& status) {
  if (status.kind == discord::GatewayStatus::Kind::kConnected) return connected_line(session);
  if (status.kind == discord::GatewayStatus::Kind::kWaitingForIdentifyLimit)
    return discord::identify_limit_text(status.delay);
  std::string line = "Reconnecting after ";
  line += status.close_code != 0 ? "close code " + std::to_string(status.close_code) : std::string("a lost connection");
  line += ", next attempt in " + std::to_string(status.delay.count()) + "s";
  return line;
}

void supervise(discord::Session& session, base::Clock& clock) {
  session.on_status = [&session](const discord::GatewayStatus& status) {
    (void)base::notify_service("STATUS=" + status_line(session, status));
  };
  if (std::optional<std::chrono::microseconds> interval = base::watchdog_interval())
    asio::co_spawn(session.executor(), keep_alive(*interval, clock), asio::detached);
}

int unmendable_status(int usual) {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket != nullptr && *socket != '\0' ? kUnmendableStatus : usual;
}

bool opening_unmendable(const base::Result<discord::User>& me, const base::Error& opening) {
  if (!me && me.error().is(base::ErrorKind::kRefused) && me.error().code == 401) return true;
  return opening.is(base::ErrorKind::kPeerClosed) && discord::close_is_fatal(opening.code);
}

void notify_connecting() { (void)base::notify_service("STATUS=Connecting to Discord"); }

void notify_ready(discord::Session& session) {
  base::block_on(session.executor(), [](const discord::Session& on_loop) -> asio::awaitable<void> {
    (void)base::notify_service("READY=1\nSTATUS=" + connected_line(on_loop));
    co_return;
  }(session));
}

void notify_stopping() { (void)base::notify_service("STOPPING=1\nSTATUS=Closing the connection"); }

}  // namespace tovrin
