#pragma once
// Rest: Discord's HTTP API. Adds the three headers, waits for the rate limiter, retries 429 and
// 502 answers, and turns answers into records or errors with the texts callers print.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "discord/rest/http.hpp"
#include "discord/types.hpp"

namespace discord {

class Clock;
class RateLimiter;

// The API base used unless DG_API_BASE names another (which must end in a slash).
inline constexpr std::string_view kDefaultApiBase = "https://discord.com/api/v6/";

class Rest {
 public:
  // `token` is read at every request and must outlive the Rest (the session owns both).
  Rest(const std::string& token, std::string api_base, std::unique_ptr<HttpTransport> transport);
  // The same, with every wait (rate limits, 429 answers) on `clock`, which must outlive the Rest.
  Rest(const std::string& token, std::string api_base, std::unique_ptr<HttpTransport> transport, Clock& clock);
  ~Rest();
  Rest(const Rest&) = delete;
  Rest& operator=(const Rest&) = delete;

  // One API request, `path` relative to the base. Gives the body of a 200/201/204 answer.
  base::Result<std::string> request(std::string_view method, std::string_view path, std::string body = {});

  base::Result<User> user(std::string_view id);                 // GET users/{id}
  base::Result<std::string> gateway();                          // GET gateway: its "url"
  base::Result<Channel> channel(std::string_view id);           // GET channels/{id}
  base::Result<Message> channel_message_send(std::string_view channel_id, std::string_view content);

  const std::string& api_base() const;
  RateLimiter& rate_limiter();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace discord
