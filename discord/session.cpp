#include "discord/session.hpp"

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/exit.hpp"
#include "base/thread_cache.hpp"
#include "discord/gateway/gateway.hpp"
#include "discord/log.hpp"
#include "discord/rest/beast_transport.hpp"
#include "discord/rest/rest.hpp"

namespace discord {

namespace {

std::string api_base_from_environment() {
  const char* base = std::getenv("DG_API_BASE");
  if (base == nullptr || *base == '\0') return std::string(kDefaultApiBase);
  std::string text = base;
  if (text.back() != '/') text.push_back('/');
  return text;
}

}  // namespace

struct Session::Impl {
  Impl(Session& session, std::unique_ptr<HttpTransport> transport, std::string api_base)
      : rest(session.token, std::move(api_base), std::move(transport)),
        handler_threads({.name = "handler"}),
        gateway(
            rest, session.state, session.token, session.shard,
            [&session](MessageCreate event) { session.dispatch(std::move(event)); },
            [&session] {
              if (session.on_given_up) session.on_given_up();
            }) {}

  Rest rest;
  // Runs each handler call on a thread of its own, at once; parked threads take calls first.
  base::ThreadCache handler_threads;
  Gateway gateway;  // after `rest`, which it uses: it closes and ends its threads first

  // Guards `handlers` and `next_handler_id`; held only to copy or edit the list.
  std::mutex handlers_mutex;
  std::vector<std::pair<unsigned long, std::shared_ptr<MessageCreateHandler>>> handlers;
  unsigned long next_handler_id = 0;
};

Session::Session() : Session(std::make_unique<BeastTransport>(), api_base_from_environment()) {}

Session::Session(std::unique_ptr<HttpTransport> transport, std::string api_base)
    : on_given_up([] { base::exit_now(1); }),
      impl_(std::make_unique<Impl>(*this, std::move(transport), std::move(api_base))) {}

Session::~Session() = default;

std::function<void()> Session::add_handler(MessageCreateHandler handler) {
  auto shared = std::make_shared<MessageCreateHandler>(std::move(handler));
  std::lock_guard lock(impl_->handlers_mutex);
  unsigned long id = impl_->next_handler_id++;
  impl_->handlers.emplace_back(id, std::move(shared));
  Impl* impl = impl_.get();
  return [impl, id] {
    std::lock_guard lock(impl->handlers_mutex);
    std::erase_if(impl->handlers, [id](const auto& entry) { return entry.first == id; });
  };
}

void Session::dispatch(MessageCreate event) {
  std::vector<std::shared_ptr<MessageCreateHandler>> handlers;
  {
    std::lock_guard lock(impl_->handlers_mutex);
    handlers.reserve(impl_->handlers.size());
    for (const auto& entry : impl_->handlers) handlers.push_back(entry.second);
  }
  if (handlers.empty()) return;
  auto shared_event = std::make_shared<const MessageCreate>(std::move(event));
  for (auto& handler : handlers) {
    base::Result<> started = impl_->handler_threads.run(
        [this, handler = std::move(handler), shared_event] { (*handler)(*this, *shared_event); });
    // Out of threads (say, many handlers stuck at once): this call is lost, the session is not.
    if (!started) DISCORD_LOG_ERROR("error starting an event handler, " + started.error().text);
  }
}

base::Result<User> Session::user(std::string_view id) { return impl_->rest.user(id); }

base::Result<Channel> Session::channel(std::string_view id) { return impl_->rest.channel(id); }

base::Result<Message> Session::channel_message_send(std::string_view channel_id, std::string_view content) {
  return impl_->rest.channel_message_send(channel_id, content);
}

base::Result<> Session::open() { return impl_->gateway.open(); }

base::Result<> Session::close() { return impl_->gateway.close(); }

base::Result<> Session::update_status(int idle, std::string_view game) {
  return impl_->gateway.update_status(idle, game);
}

Rest& Session::rest() { return impl_->rest; }

}  // namespace discord
