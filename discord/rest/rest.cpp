#include "discord/rest/rest.hpp"

#include <cmath>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>
#include <boost/url/parse_path.hpp>

#include "base/json_quote.hpp"
#include "base/loop.hpp"
#include "discord/clock.hpp"
#include "discord/identity.hpp"
#include "discord/log.hpp"
#include "discord/rest/json_body.hpp"
#include "discord/rest/ratelimit.hpp"
#include "discord/rest/ratelimit_headers.hpp"
#include "discord/rest/retry_wait.hpp"

namespace discord {

namespace asio = boost::asio;

namespace {

constexpr int kBadGatewayRetries = 3;

// The text of a record's decoding failure: the same for every answer that does not fit the
// record, and the budget's text for one too large to parse.
base::Error unmarshal_error(const JsonBudget& budget, const base::Error& parse_error) {
  if (budget.exceeded()) return base::Error{"json unmarshal, " + parse_error.text};
  return base::Error{"json unmarshal"};
}

// A record decoded from an answer: the tree lives only until the record has copied what it
// keeps, so it is built in one block, on the stack for a usual answer, instead of a heap
// allocation per string, object and array.
template <class Record>
base::Result<Record> decode_body(const std::string& body) {
  unsigned char block[4096];
  boost::json::monotonic_resource tree_memory(block, sizeof block);
  JsonBudget budget(&tree_memory);
  base::Result<boost::json::value> json = parse_json_body(body, budget);
  if (!json) return std::unexpected(unmarshal_error(budget, json.error()));
  Record record;
  if (!decode(*json, record)) return base::fail("json unmarshal");
  return record;
}

// The wait a 429 answer's body names ("retry_after", perhaps with a fraction: milliseconds in
// version 6, seconds from version 8 on), and whether it holds for every route. No wait when the
// body names none.
struct RateLimitBody {
  std::optional<Clock::TimePoint::duration> retry_after;
  bool global = false;
};

// The API base's origin and path, parsed once for every request. None when the base is no
// http(s) address ending in a path alone; then each request's address is parsed (and refused)
// by the transport as written.
struct ApiBase {
  std::shared_ptr<const http::Origin> origin;
  std::string path;  // "/api/v6/"
};

ApiBase parse_api_base(std::string_view api_base) {
  auto parsed = http::parse_request_target(api_base);
  if (!parsed || parsed->target.find('?') != std::string::npos || !parsed->target.ends_with('/')) return {};
  return {.origin = std::make_shared<const http::Origin>(std::move(parsed->origin)), .path = std::move(parsed->target)};
}

base::Result<RateLimitBody> parse_rate_limit_body(const std::string& body, ApiVersion version) {
  JsonBudget budget;
  base::Result<boost::json::value> json = parse_json_body(body, budget);
  if (!json) return std::unexpected(std::move(json.error()));
  const boost::json::object* object = json->if_object();
  boost::system::error_code error;
  if (object == nullptr) return base::fail("json: cannot decode the answer as an object");
  RateLimitBody out;
  if (const boost::json::value* retry = object->if_contains("retry_after"); retry && !retry->is_null()) {
    if (!retry->is_number()) return base::fail("json: cannot decode member \"retry_after\": want number");
    double figure = retry->to_number<double>(error);
    if (error || !std::isfinite(figure)) return base::fail("json: cannot decode member \"retry_after\": bad number");
    out.retry_after = wait_of_seconds(version == ApiVersion::k6 ? figure / 1e3 : figure);
  }
  if (const boost::json::value* global = object->if_contains("global")) {
    if (const bool* flag = global->if_bool()) out.global = *flag;
  }
  return out;
}

// {"content":"...","tts":false}, members in that order; an empty text is left out.
std::string message_body(std::string_view content) {
  std::string json = "{";
  if (!content.empty()) {
    json.append("\"content\":");
    json.append(base::json_quote(content));  // invalid UTF-8 becomes U+FFFD: the body stays JSON
    json.push_back(',');
  }
  json.append("\"tts\":false}");
  return json;
}

std::string message_path(std::string_view channel_id) {
  std::string path = "channels/";
  path.append(channel_id).append("/messages");
  return path;
}

}  // namespace

struct Rest::Impl {
  Impl(const std::string& token, std::string api_base, std::unique_ptr<http::HttpTransport> transport,
       asio::any_io_executor loop, Clock& clock, ApiVersion version)
      : token(token),
        api_base(std::move(api_base)),
        parsed_base(parse_api_base(this->api_base)),
        transport(std::move(transport)),
        loop(std::move(loop)),
        clock(clock),
        version(version),
        limiter(clock) {}

  http::HttpRequest make_request(std::string_view method, std::string_view path, std::string body) const {
    http::HttpRequest request;
    request.method = method;
    request.url.reserve(api_base.size() + path.size());
    request.url.append(api_base).append(path);
    // A path that is no path (a stray space, a query) is left to the transport's parse of the
    // whole address, which refuses it as before.
    if (parsed_base.origin && boost::urls::parse_path(path)) {
      request.origin = parsed_base.origin;
      request.target.reserve(parsed_base.path.size() + path.size());
      request.target.append(parsed_base.path).append(path);
    }
    if (!token.empty()) request.headers.emplace_back("authorization", token);
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("User-Agent", kUserAgent);
    request.body = std::move(body);
    return request;
  }

  // The wait a 429 asks for (see RetryWait), which is also what the limiter learns of it.
  Clock::TimePoint::duration rate_limit_wait(const http::HttpResponse& response, RateLimitHeaders& limits,
                                             RetryWait& waits) {
    std::optional<Clock::TimePoint::duration> named;
    if (auto body = parse_rate_limit_body(response.body, version)) {
      named = body->retry_after;
      limits.global = limits.global || body->global;
    } else {
      DISCORD_LOG_ERROR("rate limit unmarshal error, " + body.error().text);
    }
    const Clock::TimePoint::duration wait = waits.after_429(named, limits.retry_after);
    limits.retry_after = wait;
    return wait;
  }

  // 401, 403 and 429 count against the bot, except a 429 of a resource's shared limit.
  void count_invalid(int status, const RateLimitHeaders& limits) {
    if (status != 401 && status != 403 && status != 429) return;
    if (status == 429 && limits.shared) return;
    if (limiter.count_invalid()) {
      DISCORD_LOG_ERROR(std::to_string(InvalidRequests::kWarnAt) +
                        " answers of 401, 403 or 429 within 10 minutes; requests are held from " +
                        std::to_string(InvalidRequests::kHoldAt) + " on, as Discord bans the address at 10000");
    }
  }

  // A send waiting in its channel's bucket: the channel, the text and, in SendWith, the way back
  // to its caller. Its request is made only once its turn came.
  struct Send : RateLimiter::Place {
    Send(Impl& impl, std::string channel_id, MessageText content)
        : impl(impl), channel_id(std::move(channel_id)), content(std::move(content)) {}
    // Hands the outcome to the caller; an exception that ended the send goes on to it. The
    // answer's body is decoded only for a caller that takes the message.
    virtual void complete(std::exception_ptr escaped, base::Result<std::string> body) = 0;

    // The caller's executor: the loop. Not the Rest's: a turn may come while the Rest is being
    // destroyed (its last ticket let go), when the post is only ever dropped with the loop.
    virtual asio::any_io_executor executor() const = 0;

    // The bucket was given up inside someone else's call: the send starts from the loop.
    void on_ticket(std::unique_ptr<Place> self, RateLimiter::Ticket ticket) final {
      const asio::any_io_executor loop = executor();
      asio::post(loop, [self = std::move(self), ticket = std::move(ticket)]() mutable {
        std::unique_ptr<Send> send(static_cast<Send*>(self.release()));
        Impl& impl = send->impl;
        const Send& sending = *send;
        asio::co_spawn(impl.loop, impl.send_now(sending, std::move(ticket)),
                       [send = std::move(send)](std::exception_ptr escaped, base::Result<std::string> body) {
                         send->complete(escaped, std::move(body));
                       });
      });
    }

    Impl& impl;
    const std::string channel_id;
    const MessageText content;
  };

  template <class Handler>
  struct SendWith final : Send {
    SendWith(Impl& impl, std::string channel_id, MessageText content, Handler handler)
        : Send(impl, std::move(channel_id), std::move(content)), handler(std::move(handler)) {}
    asio::any_io_executor executor() const override { return asio::get_associated_executor(handler); }
    void complete(std::exception_ptr escaped, base::Result<std::string> body) override {
      const asio::any_io_executor caller = executor();  // before the handler moves
      asio::dispatch(caller, [handler = std::move(handler), escaped, body = std::move(body)]() mutable {
        if constexpr (std::is_invocable_v<Handler, std::exception_ptr, base::Result<Message>>) {
          if (escaped) return std::move(handler)(escaped, base::Result<Message>());
          if (!body)
            return std::move(handler)(escaped, base::Result<Message>(std::unexpected(std::move(body.error()))));
          std::move(handler)(escaped, decode_body<Message>(*body));
        } else {
          std::move(handler)(escaped);
        }
      });
    }
    Handler handler;
  };

  // Queues `send` in its channel's bucket, keyed by the request's address as every request is.
  void queue(std::unique_ptr<Send> send) {
    std::string url = api_base;
    url.append("channels/").append(send->channel_id).append("/messages");
    limiter.queue(url, std::move(send));
  }

  // A queued send once its turn came: the bucket's wait, then the request.
  asio::awaitable<base::Result<std::string>> send_now(const Send& send, RateLimiter::Ticket ticket) {
    co_await limiter.admit(ticket);
    co_return co_await exchange("POST", message_path(send.channel_id), message_body(send.content.view()),
                                Pacing::kGlobal, std::move(ticket));
  }

  // One API request with its retries, all on one turn of its bucket: a retry keeps its place
  // ahead of the requests that came after it. The first attempt goes with `first` when given (a
  // turn already admitted), else once its bucket's turn came; every retry is admitted anew.
  asio::awaitable<base::Result<std::string>> exchange(std::string method, std::string path, std::string body,
                                                      Pacing pacing,
                                                      std::optional<RateLimiter::Ticket> first = std::nullopt);

  const std::string& token;
  const std::string api_base;
  const ApiBase parsed_base;
  std::unique_ptr<http::HttpTransport> transport;
  const asio::any_io_executor loop;
  Clock& clock;
  const ApiVersion version;
  RateLimiter limiter;
};

Rest::Rest(const std::string& token, std::string api_base, std::unique_ptr<http::HttpTransport> transport,
           asio::any_io_executor loop, ApiVersion version)
    : Rest(token, std::move(api_base), std::move(transport), std::move(loop), real_clock(), version) {}

Rest::Rest(const std::string& token, std::string api_base, std::unique_ptr<http::HttpTransport> transport,
           asio::any_io_executor loop, Clock& clock, ApiVersion version)
    : impl_(std::make_unique<Impl>(token, std::move(api_base), std::move(transport), std::move(loop), clock, version)) {
}

Rest::~Rest() = default;

const std::string& Rest::api_base() const { return impl_->api_base; }

ApiVersion Rest::api_version() const { return impl_->version; }

const asio::any_io_executor& Rest::executor() const { return impl_->loop; }

RateLimiter& Rest::rate_limiter() { return impl_->limiter; }

asio::awaitable<base::Result<std::string>> Rest::request(std::string method, std::string path, std::string body,
                                                         Pacing pacing) {
  return impl_->exchange(std::move(method), std::move(path), std::move(body), pacing);
}

asio::awaitable<base::Result<std::string>> Rest::Impl::exchange(std::string method, std::string path, std::string body,
                                                                Pacing pacing,
                                                                std::optional<RateLimiter::Ticket> first) {
  const http::HttpRequest request = make_request(method, path, std::move(body));
  if (!first) {
    RateLimiter::Ticket acquired = co_await limiter.acquire(request.url, pacing);
    first.emplace(std::move(acquired));
  }
  // Dropped without release() when the request fails or its coroutine is: the bucket goes back
  // unchanged.
  RateLimiter::Ticket ticket = std::move(*first);
  first.reset();
  int bad_gateways = 0;
  RetryWait rate_limit_waits;
  for (bool admitted = true;; admitted = false) {
    if (!admitted) co_await limiter.admit(ticket, pacing);
    auto response = co_await transport->perform(request);
    if (!response) co_return std::unexpected(std::move(response.error()));
    RateLimitHeaders limits = parse_rate_limit_headers(*response);
    count_invalid(response->status, limits);
    if (response->status == 429) {
      const Clock::TimePoint::duration wait = rate_limit_wait(*response, limits, rate_limit_waits);
      // Holds the bucket (or every bucket) that long: the wait is the retry's admit(), which
      // suspends this request only and, for a global one, queues later requests behind it.
      limiter.update(ticket, limits);
      // An exempt request does not wait for the global limit in admit().
      if (pacing == Pacing::kExempt && limits.global) co_await clock.sleep_until(clock.now() + wait);
      continue;
    }
    if (response->status == 502 && bad_gateways++ < kBadGatewayRetries) {
      limiter.update(ticket, limits);
      continue;
    }
    limiter.release(std::move(ticket), limits);
    switch (response->status) {
      case 200:
      case 201:
      case 204: co_return std::move(response->body);
      case 502:
        co_return base::fail("Exceeded Max retries HTTP " + response->status_line + ", " + response->body,
                             base::ErrorKind::kRefused, response->status);
      default:
        co_return base::fail("HTTP " + response->status_line + ", " + response->body, base::ErrorKind::kRefused,
                             response->status);
    }
  }
}

asio::awaitable<base::Result<User>> Rest::user(std::string id) {
  auto body = co_await request("GET", "users/" + id);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return decode_body<User>(*body);
}

asio::awaitable<base::Result<std::string>> Rest::gateway() {
  auto body = co_await request("GET", "gateway");
  if (!body) co_return std::unexpected(std::move(body.error()));
  JsonBudget budget;
  base::Result<boost::json::value> json = parse_json_body(*body, budget);
  if (!json) co_return std::unexpected(unmarshal_error(budget, json.error()));
  const boost::json::object* object = json->if_object();
  const boost::json::value* url = object ? object->if_contains("url") : nullptr;
  if (url == nullptr || !url->is_string()) co_return base::fail("json unmarshal");
  co_return std::string(url->get_string());
}

// An answer without a "url" is of no use: there is nowhere to connect.
asio::awaitable<base::Result<GatewayBot>> Rest::gateway_bot() {
  auto body = co_await request("GET", "gateway/bot");
  if (!body) co_return std::unexpected(std::move(body.error()));
  base::Result<GatewayBot> decoded = decode_body<GatewayBot>(*body);
  if (decoded && decoded->url.empty()) co_return base::fail("json unmarshal");
  co_return decoded;
}

asio::awaitable<base::Result<Channel>> Rest::channel(std::string id) {
  auto body = co_await request("GET", "channels/" + id);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return decode_body<Channel>(*body);
}

asio::awaitable<base::Result<Message>> Rest::channel_message_send(std::string channel_id, MessageText content) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, base::Result<Message>)>(
      [impl = impl_.get()](auto handler, std::string channel_id, MessageText content) {
        impl->queue(std::make_unique<Impl::SendWith<decltype(handler)>>(*impl, std::move(channel_id),
                                                                        std::move(content), std::move(handler)));
      },
      asio::use_awaitable, std::move(channel_id), std::move(content));
}

asio::awaitable<void> Rest::channel_message_send_discarding(std::string channel_id, MessageText content) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      [impl = impl_.get()](auto handler, std::string channel_id, MessageText content) {
        impl->queue(std::make_unique<Impl::SendWith<decltype(handler)>>(*impl, std::move(channel_id),
                                                                        std::move(content), std::move(handler)));
      },
      asio::use_awaitable, std::move(channel_id), std::move(content));
}

}  // namespace discord
