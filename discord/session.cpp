#include "discord/session.hpp"

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/intrusive/list.hpp>

#include "base/escaped.hpp"
#include "base/exit.hpp"
#include "base/loop.hpp"
#include "discord/gateway/compression.hpp"
#include "discord/gateway/gateway.hpp"
#include "discord/log.hpp"
#include "discord/rest/application.hpp"
#include "discord/rest/global_pace.hpp"
#include "discord/rest/ratelimit.hpp"
#include "discord/rest/rest.hpp"
#include "http/beast_transport.hpp"
#include "http/gate.hpp"
#include "http/http_client_shared.hpp"

namespace discord {

namespace asio = boost::asio;

namespace {

// DG_API_VERSION as the program read it; a value it refused never gets this far (start-up ends
// first), so here it falls back to 6.
ApiVersion api_version_from_environment() {
  return parse_api_version(std::getenv("DG_API_VERSION")).value_or(ApiVersion::k6);
}

// DG_GLOBAL_RATE as the program read it; as with the version, a refused value ends start-up
// before this matters.
unsigned global_rate_from_environment() {
  return parse_global_rate(std::getenv("DG_GLOBAL_RATE")).value_or(GlobalPace::kDefaultRate);
}

std::string api_base_from_environment(ApiVersion version) {
  const char* base = std::getenv("DG_API_BASE");
  if (base == nullptr || *base == '\0') return std::string(default_api_base(version));
  std::string text = base;
  if (text.back() != '/') text.push_back('/');
  return text;
}

struct HandlerEntry {
  unsigned long id = 0;
  std::shared_ptr<Session::MessageCreateHandler> handler;
  Session::FirstLook first_look;  // empty: every message
};
using Handlers = std::vector<HandlerEntry>;

// A MESSAGE_CREATE shared by its handler calls, linked into the session's list of those still in
// progress while any of them runs: the list costs each waiting reply two pointers in a block it
// has anyway, not a node of its own.
struct Dispatched {
  explicit Dispatched(MessageCreate event) : event(std::move(event)) {}
  const MessageCreate event;
  int running = 0;  // handler calls not yet returned
  // Unlinks itself when destroyed: calls dropped with the loop leave the list as they go.
  boost::intrusive::list_member_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>> in_progress;
};
using InProgress = boost::intrusive::list<
    Dispatched, boost::intrusive::member_hook<Dispatched, decltype(Dispatched::in_progress), &Dispatched::in_progress>,
    boost::intrusive::constant_time_size<false>>;

// Nobody awaits a handler's call: what escapes it is said here, once, and ends that call alone.
void handler_escaped(std::exception_ptr escaped, const char* event = "MESSAGE_CREATE") {
  DISCORD_LOG_ERROR(std::string("handler for ") + event + " ended by an exception: " + base::exception_text(escaped));
}

}  // namespace

struct Session::Impl {
  Impl(Session& session, std::unique_ptr<http::HttpTransport> transport, std::string api_base, ApiVersion version,
       Clock& clock)
      : rest(session.token, std::move(api_base),
             gated(transport ? std::move(transport)
                             : std::make_unique<http::BeastTransport>(io->get_executor(), shared)),
             io->get_executor(), clock, version),
        gateway(
            rest, shared, clock, session.state, session.token, session.shard,
            [&session](MessageCreate event) { session.dispatch(std::move(event)); },
            [&session] {
              if (session.on_given_up) session.on_given_up();
            }) {
    gateway.report_status = [&session](const GatewayStatus& status) {
      if (session.on_status) session.on_status(status);
    };
    gateway.report_ready = [&session](const Application& application) {
      if (session.on_ready) session.on_ready(application);
    };
    gateway.dispatch_interaction = [&session](Interaction interaction) {
      session.dispatch_interaction(std::move(interaction));
    };
    gateway.message_wanted = [this, &session](const Message& message) { return wanted(session, message); };
  }

  // Whether some handler's first look lets `message` through. On the loop.
  bool wanted(Session& session, const Message& message) const {
    for (const HandlerEntry& entry : handlers) {
      if (!entry.first_look || entry.first_look(session, message)) return true;
    }
    return false;
  }

  // Closes the gateway and waits until its coroutines noticed (a few seconds at most), then stops
  // the loop. The loop goes last (it is declared first): what is still waiting on it (handlers in
  // the middle of a request, say) is dropped with it, after the rest is gone, so nothing may touch
  // the session while it is dropped: a waiting request holds its bucket and its connection itself.
  ~Impl() {
    base::block_on(io->get_executor(), close_and_wait(gateway));
    work.reset();
    io->stop();
    io_thread.join();
    // Before the loop drops the calls still waiting: their events then find the list gone.
    in_progress.clear();
  }

  // Woken by the last of the gateway's coroutines as it ends. Bounded: a reader whose read was
  // pending when the close frame went out may stay parked inside Beast after the connection is
  // shut; it is dropped with the loop like any other.
  static asio::awaitable<void> close_and_wait(Gateway& gateway) {
    (void)co_await gateway.close();
    asio::steady_timer timer(co_await asio::this_coro::executor);
    (void)co_await gateway.all_ended(timer, std::chrono::steady_clock::now() + std::chrono::seconds(5));
  }

  // Every REST request passes the reload's gate, which the Rest owns.
  std::unique_ptr<http::HttpTransport> gated(std::unique_ptr<http::HttpTransport> inner) {
    auto gated = std::make_unique<http::GatedTransport>(std::move(inner), io->get_executor());
    gate = gated.get();
    return gated;
  }

  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>(1);
  asio::executor_work_guard<asio::io_context::executor_type> work{io->get_executor()};
  std::thread io_thread;

  // The look-ups and the TLS context of every connection on the loop, REST's and the gateway's:
  // the certificates are loaded here, at start-up, not on the loop at the first connection.
  http::HttpClientShared shared = http::HttpClientShared::make(io->get_executor());
  http::GatedTransport* gate = nullptr;  // the Rest's transport
  Rest rest;
  Gateway gateway;

  // Only the loop reads or writes these.
  Handlers handlers;
  unsigned long next_handler_id = 0;
  // Each MESSAGE_CREATE whose handler calls have not all returned, in their order of arrival;
  // the calls own their event, the list does not.
  InProgress in_progress;
};

// No transport of its own: the session makes the real one, on its loop.
Session::Session()
    : Session(nullptr, api_base_from_environment(api_version_from_environment()), api_version_from_environment()) {
  // Before any request: nothing on the loop has touched the limiter yet.
  impl_->rest.rate_limiter().set_global_rate(global_rate_from_environment());
  // As with the version, a refused value ends start-up before the gateway opens.
  impl_->gateway.compression =
      parse_gateway_compression(std::getenv("DG_GATEWAY_COMPRESSION"), api_version_from_environment())
          .value_or(GatewayCompression::kPayload);
}

Session::Session(std::unique_ptr<http::HttpTransport> transport, std::string api_base, ApiVersion version, Clock& clock)
    : on_given_up([] { base::exit_now(1); }),
      impl_(std::make_unique<Impl>(*this, std::move(transport), std::move(api_base), version, clock)) {
  impl_->io_thread = std::thread([io = impl_->io.get()] {
    pthread_setname_np(pthread_self(), "discord-io");
    io->run();
  });
}

Session::~Session() = default;

http::HttpClientShared Session::http_shared() const { return impl_->shared; }

asio::any_io_executor Session::executor() { return impl_->io->get_executor(); }

std::function<void()> Session::add_handler(MessageCreateHandler handler, FirstLook first_look) {
  auto shared = std::make_shared<MessageCreateHandler>(std::move(handler));
  Impl* impl = impl_.get();
  unsigned long id =
      base::block_on(executor(),
                     [](Impl* impl, std::shared_ptr<MessageCreateHandler> shared,
                        FirstLook first_look) -> asio::awaitable<unsigned long> {
                       unsigned long id = impl->next_handler_id++;
                       impl->handlers.push_back(HandlerEntry{id, std::move(shared), std::move(first_look)});
                       co_return id;
                     }(impl, std::move(shared), std::move(first_look)));
  return [impl, id] {
    base::block_on(impl->io->get_executor(), [](Impl* impl, unsigned long id) -> asio::awaitable<void> {
      std::erase_if(impl->handlers, [id](const HandlerEntry& entry) { return entry.id == id; });
      co_return;
    }(impl, id));
  };
}

void Session::dispatch(MessageCreate event) {
  auto shared_event = std::make_shared<Dispatched>(std::move(event));
  // On the loop already (the gateway's reader), the spawning happens here and now.
  asio::dispatch(*impl_->io, [this, shared_event = std::move(shared_event)] {
    Impl* impl = impl_.get();
    if (impl->handlers.empty()) return;
    shared_event->running = static_cast<int>(impl->handlers.size());
    impl->in_progress.push_back(*shared_event);
    // In registration order; each starts now and runs until it first waits.
    for (const auto& entry : impl->handlers) {
      // Called inside the spawned coroutine, so that even a throw before the handler's first
      // suspension reaches the completion; the function object holds the handler and the event
      // for as long as the call runs.
      asio::co_spawn(
          *impl->io, [this, handler = entry.handler, shared_event] { return (*handler)(*this, shared_event->event); },
          [shared_event](std::exception_ptr escaped) {
            if (escaped) handler_escaped(escaped);
            if (--shared_event->running == 0) shared_event->in_progress.unlink();
          });
    }
  });
}

void Session::set_intents(int intents) { impl_->gateway.intents = intents; }

void Session::dispatch_interaction(Interaction interaction) {
  if (!on_interaction) return;
  auto shared = std::make_shared<const Interaction>(std::move(interaction));
  asio::co_spawn(
      *impl_->io, [this, shared] { return on_interaction(*this, *shared); },
      [](std::exception_ptr escaped) {
        if (escaped) handler_escaped(escaped, "INTERACTION_CREATE");
      });
}

asio::awaitable<base::Result<std::string>> Session::application_commands(std::string application_id) {
  return discord::application_commands(impl_->rest, std::move(application_id));
}

asio::awaitable<base::Result<>> Session::application_commands_overwrite(std::string application_id,
                                                                        std::string commands) {
  return discord::application_commands_overwrite(impl_->rest, std::move(application_id), std::move(commands));
}

asio::awaitable<base::Result<>> Session::interaction_respond(std::string id, std::string token, std::string response) {
  return discord::interaction_respond(impl_->rest, std::move(id), std::move(token), std::move(response));
}

asio::awaitable<base::Result<>> Session::interaction_edit_original(std::string application_id, std::string token,
                                                                   std::string message) {
  return discord::interaction_edit_original(impl_->rest, std::move(application_id), std::move(token),
                                            std::move(message));
}

// Each hands on Rest's awaitable, whose frame holds the arguments: no frame of their own.
asio::awaitable<base::Result<User>> Session::user(std::string id) { return impl_->rest.user(std::move(id)); }

asio::awaitable<base::Result<Channel>> Session::channel(std::string id) { return impl_->rest.channel(std::move(id)); }

asio::awaitable<base::Result<Message>> Session::channel_message_send(std::string channel_id, MessageText content) {
  return impl_->rest.channel_message_send(std::move(channel_id), std::move(content));
}

asio::awaitable<void> Session::channel_message_send_discarding(std::string channel_id, MessageText content) {
  return impl_->rest.channel_message_send_discarding(std::move(channel_id), std::move(content));
}

base::Result<> Session::open() { return base::block_on(executor(), impl_->gateway.open()); }

base::Result<> Session::close() { return base::block_on(executor(), impl_->gateway.close()); }

void Session::stop(std::chrono::milliseconds limit) {
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> done = ended->get_future();
  asio::co_spawn(executor(), impl_->gateway.end_for_stop(), [ended](std::exception_ptr) { ended->set_value(); });
  (void)done.wait_for(limit);
}

asio::awaitable<Handover> Session::hand_over() {
  Impl& impl = *impl_;
  impl.gate->close();
  co_await impl.gateway.end_for_reload();
  co_await impl.gate->drained();
  // The answers that came in finish their callers through completions posted on the loop, each
  // a few turns long; none can start a request, so the calls still in progress only shrink. The
  // loop runs them until a good many turns in a row end none.
  constexpr int kQuietTurns = 16;
  const asio::any_io_executor loop = co_await asio::this_coro::executor;
  for (int quiet = 0; quiet < kQuietTurns; ++quiet) {
    const std::size_t before = impl.in_progress.size();  // a walk of the list: a reload's, rare
    co_await asio::post(loop, asio::use_awaitable);
    if (impl.in_progress.size() != before) quiet = -1;
  }
  Gateway::ResumePoint point = impl.gateway.resume_point();
  Handover handover{
      std::move(point.session_id), point.seq, std::move(point.gateway_url), std::move(point.resume_url), shard, {}, {}};
  handover.unanswered.reserve(impl.in_progress.size());
  for (const Dispatched& call : impl.in_progress) handover.unanswered.push_back(call.event.message);
  handover.guilds = state.guilds();
  co_return handover;
}

void Session::resume_from(const Handover& handover) {
  // The cache lives on the loop: the handed-over guilds go in there.
  base::block_on(executor(),
                 [](Gateway& gateway, State& cache, const std::vector<Guild>& guilds,
                    Gateway::ResumePoint point) -> asio::awaitable<void> {
                   for (const Guild& guild : guilds) cache.guild_add(guild);
                   gateway.resume_from(std::move(point));
                   co_return;
                 }(impl_->gateway, state, handover.guilds,
                                                Gateway::ResumePoint{handover.session_id, handover.seq,
                                                                     handover.gateway_url, handover.resume_url}));
}

base::Result<> Session::update_status(int idle, std::string_view game) {
  return base::block_on(executor(), impl_->gateway.update_status(idle, std::string(game)));
}

}  // namespace discord
