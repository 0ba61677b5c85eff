#pragma once
// Rest: Discord's HTTP API. Adds the three headers, waits for the rate limiter, retries 429 and
// 502 answers (keeping the request's place in its bucket), counts the answers Discord holds
// against the bot, and turns answers into records or errors with the texts callers print. Every
// answer's JSON is parsed within a bound (json_body.hpp); a record whose answer is too large to
// parse fails with "json unmarshal, answer too large to decode: its tree passes N bytes".
//
// Executor: a Rest, its rate limiter and its transport belong to one loop (the session's, given
// at construction); its coroutines must run there, and the loop must not run past the Rest's end.
// Every wait (a bucket, a 429) is awaited, so it holds up only the request that waits; a message
// send waits for its bucket as a record in the bucket's queue, and sends queued when the Rest
// ends are dropped with it (their callers' coroutines with them, as the loop drops every other).

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "discord/api_version.hpp"
#include "discord/clock.hpp"
#include "discord/records/types.hpp"
#include "discord/rest/global_pace.hpp"
#include "http/http.hpp"

namespace discord {

class RateLimiter;

// A message's text: a string of its own, or a view of a constant that outlives every request (a
// reply that is always the same), so a waiting reply need not copy it.
class MessageText {
 public:
  MessageText(std::string text) : owned_(std::move(text)) {}  // NOLINT: any text converts
  MessageText(const char* text) : owned_(text) {}             // NOLINT
  static MessageText constant(std::string_view text) {
    MessageText out{std::string()};
    out.constant_ = text;
    out.is_constant_ = true;
    return out;
  }
  std::string_view view() const { return is_constant_ ? constant_ : std::string_view(owned_); }

 private:
  std::string owned_;
  std::string_view constant_;
  bool is_constant_ = false;
};

class Rest {
 public:
  // `token` is read at every request and must outlive the Rest (the session owns both). `loop`
  // is the executor the Rest belongs to. `version` is the one `api_base` names: it sets the unit
  // of a 429's "retry_after" (milliseconds in 6, seconds in 10), and the gateway takes it from here.
  Rest(const std::string& token, std::string api_base, std::unique_ptr<http::HttpTransport> transport,
       boost::asio::any_io_executor loop, ApiVersion version = ApiVersion::k6);
  // The same, with every wait (rate limits, 429 answers) on `clock`, which must outlive the Rest.
  Rest(const std::string& token, std::string api_base, std::unique_ptr<http::HttpTransport> transport,
       boost::asio::any_io_executor loop, Clock& clock, ApiVersion version = ApiVersion::k6);
  ~Rest();
  Rest(const Rest&) = delete;
  Rest& operator=(const Rest&) = delete;

  // One API request, `path` relative to the base. Gives the body of a 200/201/204 answer.
  // `pacing`: kExempt for an interaction's callback, which Discord keeps out of the global limit.
  boost::asio::awaitable<base::Result<std::string>> request(std::string method, std::string path, std::string body = {},
                                                            Pacing pacing = Pacing::kGlobal);

  boost::asio::awaitable<base::Result<User>> user(std::string id);        // GET users/{id}
  boost::asio::awaitable<base::Result<std::string>> gateway();            // GET gateway: its "url"
  boost::asio::awaitable<base::Result<GatewayBot>> gateway_bot();         // GET gateway/bot
  boost::asio::awaitable<base::Result<Channel>> channel(std::string id);  // GET channels/{id}
  // POST channels/{id}/messages. While it waits for the channel's bucket the send is a record in
  // the bucket's queue (the channel, the text and the way back to the caller); its request,
  // headers and body are made when it goes out.
  boost::asio::awaitable<base::Result<Message>> channel_message_send(std::string channel_id, MessageText content);
  // The same send, awaited only for its end: its result is dropped where it arrives, so the
  // waiting caller keeps no room for it.
  boost::asio::awaitable<void> channel_message_send_discarding(std::string channel_id, MessageText content);

  const std::string& api_base() const;
  ApiVersion api_version() const;
  const boost::asio::any_io_executor& executor() const;
  RateLimiter& rate_limiter();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace discord
