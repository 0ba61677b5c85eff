#pragma once
// Session: one bot login. Holds the token, the cache, the registered handlers, the REST client
// and the gateway connection, and the event loop they all run on: one io_context, run by one
// thread of the session's own ("discord-io") from construction to destruction. Each handler call
// is a coroutine of its own on that loop, started at once; it waits (for Discord's answer, a
// program, a mailbox) suspended, holding up nobody.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "discord/api_version.hpp"
#include "discord/cache/state.hpp"
#include "discord/clock.hpp"
#include "discord/gateway/status.hpp"
#include "discord/handover.hpp"
#include "discord/records/types.hpp"
#include "discord/rest/rest.hpp"
#include "discord/shard.hpp"
#include "http/http.hpp"
#include "http/http_client_shared.hpp"

namespace discord {

class Session {
 public:
  using MessageCreateHandler = std::function<boost::asio::awaitable<void>(Session&, const MessageCreate&)>;
  using InteractionHandler = std::function<boost::asio::awaitable<void>(Session&, const Interaction&)>;
  // Whether a MESSAGE_CREATE handler would do anything with a message: false only when its call
  // would end at once having done nothing (no request, no reply, no log line), so that the call
  // need not be made. Asked on the loop with the decoded message; must not wait.
  using FirstLook = std::function<bool(Session&, const Message&)>;

  // The real transport (http::BeastTransport, on the session's loop), the API version from
  // DG_API_VERSION (see parse_api_version), the API base from DG_API_BASE, else that version's
  // default_api_base(), the global pace from DG_GLOBAL_RATE (see parse_global_rate) and the
  // gateway's compression from DG_GATEWAY_COMPRESSION (see parse_gateway_compression).
  Session();
  // For tests: requests go to `transport`, relative to `api_base`, in `version`; every wait of
  // REST and the gateway is on `clock`, which outlives the session.
  Session(std::unique_ptr<http::HttpTransport> transport, std::string api_base, ApiVersion version = ApiVersion::k6,
          Clock& clock = real_clock());
  // Stops the loop and ends its thread; coroutines still waiting are dropped where they are.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Sent exactly as set, in the authorization header and the identify. Written before open().
  std::string token;
  // Which shard the identify names (none with the default, shard 0 of 1). Written before open().
  Shard shard;
  // Called when Discord closes the running connection for good (a reset token, a shard already
  // connected), after the client's line that says so. The default ends the process with status 1,
  // as a failed start-up does, so a service manager's restart delay applies rather than an
  // endless futile loop. Written before open().
  std::function<void()> on_given_up;
  // Called on the loop when the connection becomes ready (READY or RESUMED applied) and before
  // each reconnection's wait; must not wait. Empty by default. Written before open().
  std::function<void(const GatewayStatus&)> on_status;
  // Called on the loop at each READY (each new gateway session) with its application; must not
  // wait (it may spawn what does). Empty by default. Written before open().
  std::function<void(const Application&)> on_ready;
  // Called for every INTERACTION_CREATE, each call a coroutine of its own on the loop; what
  // escapes one is logged and ends that call alone. Empty: interactions are dropped. Written
  // before open().
  InteractionHandler on_interaction;
  State state;

  // What a version 10 identify asks for (kIntents unless told otherwise). Before open().
  void set_intents(int intents);

  // The loop's executor: every coroutine of the session and its handlers runs on it.
  boost::asio::any_io_executor executor();
  // The look-ups and the TLS context of the loop's connections, for other clients on the loop.
  http::HttpClientShared http_shared() const;

  // Calls `handler` for every MESSAGE_CREATE, each call a coroutine of its own on the loop,
  // spawned after the event was applied to the cache. A message from the gateway that no
  // handler's first look lets through makes no call at all: it is neither copied nor counted as
  // in progress (see FirstLook; without one, a handler lets every message through). Gives back a function that removes
  // the handler again. Both are for threads off the loop (set-up, tests).
  std::function<void()> add_handler(MessageCreateHandler handler, FirstLook first_look = {});

  // REST operations (see Rest), awaited on the loop.
  boost::asio::awaitable<base::Result<User>> user(std::string id);
  boost::asio::awaitable<base::Result<Channel>> channel(std::string id);
  boost::asio::awaitable<base::Result<Message>> channel_message_send(std::string channel_id, MessageText content);
  // The send for a caller that drops its result (every chat reply): see
  // Rest::channel_message_send_discarding.
  boost::asio::awaitable<void> channel_message_send_discarding(std::string channel_id, MessageText content);

  // The application's commands and the answers to interactions (see discord/rest/application.hpp).
  boost::asio::awaitable<base::Result<std::string>> application_commands(std::string application_id);
  boost::asio::awaitable<base::Result<>> application_commands_overwrite(std::string application_id,
                                                                        std::string commands);
  boost::asio::awaitable<base::Result<>> interaction_respond(std::string id, std::string token, std::string response);
  boost::asio::awaitable<base::Result<>> interaction_edit_original(std::string application_id, std::string token,
                                                                   std::string message);

  // The gateway connection, for threads off the loop: each waits until the loop has done it.
  // open() fails with "web socket already opened" when one is up; update_status() with "no
  // websocket connection exists" when none is; close() always succeeds.
  base::Result<> open();
  base::Result<> close();
  base::Result<> update_status(int idle, std::string_view game);

  // The program's stop, for main: ends the gateway for good (end_for_stop: close 1000 and the
  // closing pause when a connection works, nothing to wait for otherwise) and waits for that at
  // most `limit`, whatever the loop is doing, so the stop always ends in time.
  void stop(std::chrono::milliseconds limit);

  // The reload's hand-over, on the loop: closes the REST gate (no request starts from now on),
  // ends the gateway with end_for_reload (its reader stops, close 4000), waits until every
  // request already under way has its answer (each is bounded by the transport's deadline), lets
  // the loop run the completions those answers started, then reads the resume point, the
  // message of every MESSAGE_CREATE whose handlers have not all returned, and the cached guilds. Whoever is still
  // waiting is held for good: the caller re-executes the program before anything else runs.
  // See Handover for why this answers every command exactly once.
  boost::asio::awaitable<Handover> hand_over();
  // Before open(), in the next image: the opening resumes `handover`'s session, and its guilds
  // enter the cache.
  void resume_from(const Handover& handover);

  // Spawns every MESSAGE_CREATE handler for `event` on the loop, each a coroutine of its own;
  // they share the one record. An exception that escapes a call ends that call alone, with the
  // client's line "handler for MESSAGE_CREATE ended by an exception: <what>". Until every one
  // of its calls has returned, the event counts as in progress (see hand_over). Safe from any
  // thread.
  void dispatch(MessageCreate event);
  // Spawns on_interaction for `interaction` on the loop. From the loop (the gateway's reader).
  void dispatch_interaction(Interaction interaction);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace discord
