#pragma once
// Session: one bot login. Holds the token, the cache, the registered handlers, the REST client
// and the gateway connection. Each handler call runs at once on a thread of its own (a parked
// one when one is idle, else a new one).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "discord/cache/state.hpp"
#include "discord/rest/http.hpp"
#include "discord/shard.hpp"
#include "discord/types.hpp"

namespace discord {

class Rest;

class Session {
 public:
  using MessageCreateHandler = std::function<void(Session&, const MessageCreate&)>;

  // The real transport (BeastTransport, on its own `rest-io` loop) and the API base from DG_API_BASE, else kDefaultApiBase.
  Session();
  // For tests: requests go to `transport`, relative to `api_base`.
  Session(std::unique_ptr<HttpTransport> transport, std::string api_base);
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
  State state;

  // Calls `handler` for every MESSAGE_CREATE, each call on a thread of its own, after the event was
  // applied to the cache. Gives back a function that removes the handler again.
  std::function<void()> add_handler(MessageCreateHandler handler);

  // REST operations (see Rest).
  base::Result<User> user(std::string_view id);
  base::Result<Channel> channel(std::string_view id);
  base::Result<Message> channel_message_send(std::string_view channel_id, std::string_view content);

  // The gateway connection. open() fails with "web socket already opened" when one is up;
  // update_status() with "no websocket connection exists" when none is; close() always succeeds.
  base::Result<> open();
  base::Result<> close();
  base::Result<> update_status(int idle, std::string_view game);

  // Runs every MESSAGE_CREATE handler for `event`, each at once on a thread of its own; they
  // share the one record.
  void dispatch(MessageCreate event);

  Rest& rest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace discord
