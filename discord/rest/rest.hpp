#pragma once
// Rest: Discord's HTTP API. Adds the three headers, waits for the rate limiter, retries 429 and
// 502 answers, and turns answers into records or errors with the texts callers print.
//
// Executor: a Rest, its rate limiter and its transport belong to one loop (the session's, given
// at construction); its coroutines must run there. Every wait (a bucket, a 429) is awaited, so
// it holds up only the request that waits.

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "discord/api_version.hpp"
#include "discord/records/types.hpp"
#include "http/http.hpp"

namespace discord {

class Clock;
class RateLimiter;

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
  boost::asio::awaitable<base::Result<std::string>> request(std::string method, std::string path,
                                                            std::string body = {});

  boost::asio::awaitable<base::Result<User>> user(std::string id);        // GET users/{id}
  boost::asio::awaitable<base::Result<std::string>> gateway();            // GET gateway: its "url"
  boost::asio::awaitable<base::Result<Channel>> channel(std::string id);  // GET channels/{id}
  boost::asio::awaitable<base::Result<Message>> channel_message_send(std::string channel_id, std::string content);

  const std::string& api_base() const;
  ApiVersion api_version() const;
  const boost::asio::any_io_executor& executor() const;
  RateLimiter& rate_limiter();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace discord
