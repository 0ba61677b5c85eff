/*
 * Checks the REST client against scripted answers, with no network and no real waiting. A test
 * queues answers in state shared with the transport, runs one of the client's coroutines on a
 * single-threaded loop, then compares the recorded requests, the decoded result or error, and the
 * time that passed on the fake clock. Answers are taken in the order they were queued, retries
 * included, so a test must script one for each send it expects, before the loop runs that send.
 * Tests about ordering hold a bucket's ticket or the clock's sleeps to freeze requests midway,
 * then let go and look at what went out.
 */
#include "discord/rest/rest.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "base_capture.hpp"
#include "discord/rest/invalid_requests.hpp"
#include "discord/rest/ratelimit.hpp"
#include "discord_fake_clock.hpp"
#include "loop_run.hpp"
#include "tovrin/version.hpp"

namespace discord {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FakeClock;

// Ends in a slash because the client appends paths such as "users/@me" to it directly; the
// expected addresses below are built the same way.
constexpr std::string_view kBase = "http://127.0.0.1:1/api/v6/";
// Joined from adjacent literals at compile time, so TOVRIN_VERSION has to be a string literal.
constexpr std::string_view kUserAgent = "DiscordBot (https://github.com/tovrin/tovrin, " TOVRIN_VERSION ")";

// The code is given twice, as a number and inside the status line: the client's error carries the
// number in its code field and prints the line in its text, as in "HTTP 401 Unauthorized, ...".
http::HttpResponse answer(int status, std::string status_line, std::string body, http::Headers headers = {}) {
  http::HttpResponse response;
  response.status = status;
  response.status_line = std::move(status_line);
  response.body = std::move(body);
  response.headers = std::move(headers);
  return response;
}

http::HttpResponse ok(std::string body, http::Headers headers = {}) {
  return answer(200, "200 OK", std::move(body), std::move(headers));
}

// Plays back scripted answers and records what was sent, and on which thread.
class ScriptedTransport final : public http::HttpTransport {
 public:
  // Held by both the test and the transport. The client owns the transport through a unique_ptr,
  // so this shared part is how a test still reaches the script and the record after handing the
  // transport over.
  struct Shared {
    std::mutex mutex;
    std::deque<base::Result<http::HttpResponse>> script;
    std::vector<http::HttpRequest> sent;
    std::thread::id last_thread;
    bool throw_next = false;  // the next request ends in an exception instead of an answer
  };

  explicit ScriptedTransport(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  // Records the request before choosing an outcome, so one that throws or finds no answer still
  // counts in `sent`. There is no co_await in the body, so the coroutine does not suspend while it
  // holds the mutex.
  asio::awaitable<base::Result<http::HttpResponse>> perform(const http::HttpRequest& request) override {
    std::lock_guard lock(shared_->mutex);
    shared_->sent.push_back(request);
    shared_->last_thread = std::this_thread::get_id();
    // The exchange clears the flag as it reads it, so just one request throws. It throws before
    // the script is touched, which leaves a queued answer for the next request.
    if (std::exchange(shared_->throw_next, false)) throw std::runtime_error("transport broke");
    // A request beyond the script gets an ordinary failure instead of hanging, so an unexpected
    // extra send shows up as an error with this text.
    if (shared_->script.empty()) co_return base::fail("no scripted answer");
    auto next = std::move(shared_->script.front());
    shared_->script.pop_front();
    co_return next;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

class RestTest : public ::testing::Test {
 protected:
  void script(base::Result<http::HttpResponse> next) { shared_->script.push_back(std::move(next)); }
  // Refers to the live record, not a copy: later sends show up in it, and a reference to one of
  // its elements may dangle once another request is recorded.
  const std::vector<http::HttpRequest>& sent() const { return shared_->sent; }
  // Runs one of the client's coroutines to its end on the test's loop.
  template <class T>
  T run(asio::awaitable<T> work) {
    return fixtures::run_to_end(io_, std::move(work));
  }
  // Starts one on the loop, to be run by run_ready(); its result lands in `out`.
  template <class T>
  void start(asio::awaitable<T> work, std::optional<T>& out) {
    // The work and `out` go in as parameters, which live in the coroutine's frame; captures would
    // die with the temporary lambda. `out` is a reference, so the caller's optional must outlive
    // the run. With detached completion an exception from the work is dropped and `out` stays
    // empty.
    asio::co_spawn(
        io_,
        [](asio::awaitable<T> work, std::optional<T>& out) -> asio::awaitable<void> {
          out.emplace(co_await std::move(work));
        }(std::move(work), out),
        asio::detached);
  }
  void run_ready() { fixtures::run_ready(io_); }

  // The order of these members matters: rest_ is built from all the others, so it is declared
  // last, which also makes it the first to be destroyed.
  asio::io_context io_{1};
  // A member and not a literal, as a test changes it after rest_ was built and expects the next
  // request to follow.
  std::string token_ = "Bot sekrit";
  std::shared_ptr<ScriptedTransport::Shared> shared_ = std::make_shared<ScriptedTransport::Shared>();
  FakeClock clock_;
  Rest rest_{token_, std::string(kBase), std::make_unique<ScriptedTransport>(shared_), io_.get_executor(), clock_};
};

TEST_F(RestTest, SendsTheThreeHeadersAndDecodesTheUser) {
  script(ok(R"({"id":"42","username":"tovrin","discriminator":"0001","bot":true})"));
  auto user = run(rest_.user("@me"));
  ASSERT_TRUE(user) << user.error().text;
  EXPECT_EQ(user->id, "42");
  EXPECT_EQ(user->username, "tovrin");
  ASSERT_EQ(sent().size(), 1u);
  const http::HttpRequest& request = sent()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url, std::string(kBase) + "users/@me");
  EXPECT_EQ(request.body, "");
  http::Headers expected = {
      {"authorization", "Bot sekrit"}, {"Content-Type", "application/json"}, {"User-Agent", std::string(kUserAgent)}};
  EXPECT_EQ(request.headers, expected);
  // An answer without rate limit headers must not cost any wait.
  EXPECT_TRUE(clock_.sleeps().empty());
}

// Each request carries the base's origin, parsed once, and its own path and query after the
// base's path; a base or a path that the transport must parse itself goes with its address alone.
TEST_F(RestTest, RequestsCarryTheBasesParsedOriginAndTheirTarget) {
  // With `parsed` false the last three fields stay empty, since the loop goes on to the next case
  // before it reads them.
  struct Case {
    std::string base, id;
    bool parsed;
    std::string host, port, target;
  };
  // The second base names no port, so 443 has to come from https. The last three must go unparsed:
  // a space in the path, a base that already has a query, and a scheme that is neither http nor
  // https.
  const std::vector<Case> cases = {
      {std::string(kBase), "7", true, "127.0.0.1", "1", "/api/v6/channels/7"},
      {"https://discord.com/api/v10/", "7", true, "discord.com", "443", "/api/v10/channels/7"},
      {std::string(kBase), "7 8", false, "", "", ""},
      {"https://discord.com/api/v6/?x=1&", "7", false, "", "", ""},
      {"wss://discord.com/api/v6/", "7", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " " + c.id);
    auto shared = std::make_shared<ScriptedTransport::Shared>();
    shared->script.push_back(ok(R"({"id":"7"})"));
    Rest rest(token_, c.base, std::make_unique<ScriptedTransport>(shared), io_.get_executor(), clock_);
    (void)run(rest.channel(c.id));
    ASSERT_EQ(shared->sent.size(), 1u);
    const http::HttpRequest& request = shared->sent[0];
    // The address is plain concatenation in every case, parsed or not: "7 8" goes in with its
    // space unescaped.
    EXPECT_EQ(request.url, c.base + "channels/" + c.id);
    // Fatal on a mismatch, because the lines below dereference the origin.
    ASSERT_EQ(request.origin != nullptr, c.parsed);
    if (!c.parsed) continue;
    EXPECT_EQ(request.origin->tls, c.base.starts_with("https"));
    EXPECT_EQ(request.origin->host, c.host);
    EXPECT_EQ(request.origin->port, c.port);
    EXPECT_EQ(request.target, c.target);
  }
}

TEST_F(RestTest, LeavesAuthorizationOutWithoutAToken) {
  // Cleared after rest_ was constructed: the client has to look at the token when it sends, and an
  // empty one means no authorization header at all, not an empty header.
  token_.clear();
  script(ok(R"({"url":"wss://gateway.example"})"));
  auto url = run(rest_.gateway());
  ASSERT_TRUE(url) << url.error().text;
  EXPECT_EQ(*url, "wss://gateway.example");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].url, std::string(kBase) + "gateway");
  http::Headers expected = {{"Content-Type", "application/json"}, {"User-Agent", std::string(kUserAgent)}};
  EXPECT_EQ(sent()[0].headers, expected);
}

TEST_F(RestTest, PostsTheMessageBodyExactly) {
  struct Case {
    std::string content;
    std::string body;
  };
  const Case cases[] = {
      {"hello", R"({"content":"hello","tts":false})"},
      {"say \"hi\"\n\tback\\slash", R"({"content":"say \"hi\"\n\tback\\slash","tts":false})"},
      {"h\xC3\xA9 \x01", "{\"content\":\"h\xC3\xA9 \\u0001\",\"tts\":false}"},
      // A fortune in Latin-1: the stray byte must not make the body invalid JSON.
      {"caf\xE9 <b>", R"({"content":"caf\ufffd \u003cb\u003e","tts":false})"},
      {"", R"({"tts":false})"},
  };
  for (const Case& c : cases) {
    script(answer(200, "200 OK", R"({"id":"9","channel_id":"7","content":"x","author":{"id":"42"}})"));
    auto message = run(rest_.channel_message_send("7", c.content));
    ASSERT_TRUE(message) << message.error().text;
    EXPECT_EQ(message->id, "9");
    EXPECT_EQ(message->author.id, "42");
    // The last request and not the first, as the record grows by one with each case.
    const http::HttpRequest& request = sent().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, std::string(kBase) + "channels/7/messages");
    EXPECT_EQ(request.body, c.body) << c.content;
  }
}

TEST_F(RestTest, SuccessStatusesGiveTheBody) {
  // Even a 204 hands over whatever body came with it; the client does not special-case it.
  for (auto [status, line] : {std::pair{200, "200 OK"}, {201, "201 Created"}, {204, "204 No Content"}}) {
    script(answer(status, line, "body"));
    auto body = run(rest_.request("DELETE", "channels/1"));
    ASSERT_TRUE(body) << status;
    EXPECT_EQ(*body, "body");
  }
}

TEST_F(RestTest, RefusedRequestCarriesStatusLineAndBody) {
  script(answer(401, "401 Unauthorized", R"({"message": "401: Unauthorized", "code": 0})"));
  auto user = run(rest_.user("@me"));
  ASSERT_FALSE(user);
  // The text is "HTTP ", the status line, a comma and the raw body, unparsed.
  EXPECT_EQ(user.error().text, R"(HTTP 401 Unauthorized, {"message": "401: Unauthorized", "code": 0})");
  EXPECT_EQ(user.error().kind, base::ErrorKind::kRefused);
  EXPECT_EQ(user.error().code, 401);
  // A 401 is final: unlike a 502 or a 429 it is not sent again.
  EXPECT_EQ(sent().size(), 1u);
  // Error texts may end up in logs, so the token must not appear in them.
  EXPECT_EQ(user.error().text.find(token_), std::string::npos);
}

// Three repeats mean four sends at most. Two 502s and a success make 3 sends, three and a success
// make 4, and a fourth 502 ends the request with an error.
TEST_F(RestTest, RepeatsBadGatewayThreeTimes) {
  for (int i = 0; i < 2; ++i) script(answer(502, "502 Bad Gateway", "<html>502</html>"));
  script(ok(R"({"id":"5","type":1})"));
  auto channel = run(rest_.channel("5"));
  ASSERT_TRUE(channel) << channel.error().text;
  EXPECT_EQ(channel->type, 1);
  EXPECT_EQ(sent().size(), 3u);

  shared_->sent.clear();
  for (int i = 0; i < 3; ++i) script(answer(502, "502 Bad Gateway", "<html>502</html>"));
  script(ok(R"({"id":"5","type":1})"));
  EXPECT_TRUE(run(rest_.channel("5")));
  EXPECT_EQ(sent().size(), 4u);

  shared_->sent.clear();
  for (int i = 0; i < 4; ++i) script(answer(502, "502 Bad Gateway", "<html>502</html>"));
  // Queued only to catch a fifth send: if the client tried again, it would take this answer and
  // succeed.
  script(ok(R"({"id":"5"})"));
  auto failed = run(rest_.channel("5"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "Exceeded Max retries HTTP 502 Bad Gateway, <html>502</html>");
  EXPECT_EQ(failed.error().kind, base::ErrorKind::kRefused);
  EXPECT_EQ(failed.error().code, 502);
  EXPECT_EQ(sent().size(), 4u);
}

TEST_F(RestTest, WaitsTheLongerOfWhatA429sBodyAndHeaderAskAndRepeats) {
  struct Case {
    std::string body;
    http::Headers headers;
    FakeClock::Duration wait;
  };
  // For this client the body counts milliseconds and the header seconds. So 2500 beats a header of
  // 2 s, 1500 loses to it, and 64.5 keeps its fraction as 64500 us. A zero or negative figure in
  // the body gives way to a positive header.
  const Case cases[] = {
      {R"({"message":"You are being rate limited.","retry_after":2500,"global":false})",
       {{"Retry-After", "2"}},
       2500ms},
      {R"({"retry_after":1500})", {{"Retry-After", "2"}}, 2s},
      {R"({"retry_after":64.5})", {}, 64500us},
      {R"({"retry_after":0})", {{"Retry-After", "2"}}, 2s},
      {R"({"retry_after":-5000})", {{"Retry-After", "3"}}, 3s},
  };
  for (const Case& c : cases) {
    shared_->sent.clear();
    // The clock runs on from case to case, so each wait is measured as a difference.
    FakeClock::Duration before = clock_.elapsed();
    script(answer(429, "429 Too Many Requests", c.body, c.headers));
    script(ok(R"({"id":"5"})"));
    auto channel = run(rest_.channel("5"));
    ASSERT_TRUE(channel) << c.body;
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(clock_.elapsed() - before, c.wait) << c.body;
  }
}

// Answers that name no positive wait, in a row: 100 ms, then twice as long each time, at most
// 1 s; the count is the request's own, so the next request starts again at 100 ms.
TEST_F(RestTest, A429NamingNoWaitBacksOffInsteadOfRetryingAtOnce) {
  struct Case {
    ApiVersion version;
    std::string body;
    http::Headers headers;
  };
  // Zero, negative and absent figures, in the body and in the header and in both units, must all
  // count as naming no wait.
  const Case cases[] = {
      {ApiVersion::k6, R"({"retry_after":0,"global":false})", {{"Retry-After", "0"}}},
      {ApiVersion::k6, R"({"retry_after":-20})", {}},
      {ApiVersion::k10, R"({"retry_after":0.0})", {{"Retry-After", "0"}}},
      {ApiVersion::k10, R"({"retry_after":-1.5,"global":true})", {{"Retry-After", "-1"}}},
      {ApiVersion::k10, R"({"message":"slow down"})", {}},
  };
  // Doubling would give 1600 ms at the fifth step; the cap turns that and every later wait into 1
  // s.
  const std::vector<FakeClock::Duration> backoff = {100ms, 200ms, 400ms, 800ms, 1s, 1s, 1s};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // A clock of its own for each case, so that sleeps() can be compared as a whole with the
    // expected list.
    FakeClock clock;
    auto shared = std::make_shared<ScriptedTransport::Shared>();
    Rest rest(token_, std::string(kBase), std::make_unique<ScriptedTransport>(shared), io_.get_executor(), clock,
              c.version);
    for (std::size_t i = 0; i < backoff.size(); ++i) {
      shared->script.push_back(answer(429, "429 Too Many Requests", c.body, c.headers));
    }
    shared->script.push_back(ok(R"({"id":"5"})"));
    // Answers for the second request: one refusal and then a success, so its only wait is the
    // first step of a fresh count.
    shared->script.push_back(answer(429, "429 Too Many Requests", c.body, c.headers));
    shared->script.push_back(ok(R"({"id":"5"})"));
    ASSERT_TRUE(run(rest.channel("5")));
    // Seven refusals and the success that ends them make eight sends.
    EXPECT_EQ(shared->sent.size(), backoff.size() + 1);
    EXPECT_EQ(clock.sleeps(), backoff);
    const FakeClock::Duration before = clock.elapsed();
    ASSERT_TRUE(run(rest.channel("5")));
    EXPECT_EQ(clock.elapsed() - before, 100ms);
  }
}

// From version 8 on the body's "retry_after" counts seconds; the Retry-After header always did.
TEST_F(RestTest, A429sWaitIsReadInTheUnitOfTheApiVersion) {
  struct Case {
    ApiVersion version;
    std::string body;
    http::Headers headers;
    FakeClock::Duration wait;
  };
  // The same 1.5 s is written 1500 for version 6 and 1.5 for version 10. Reading either in the
  // other's unit would be off by a factor of 1000, and the expected waits would show it.
  const Case cases[] = {
      {ApiVersion::k6, R"({"retry_after":1500,"global":false})", {{"Retry-After", "1"}}, 1500ms},
      {ApiVersion::k6, R"({"retry_after":2.5})", {}, 2500us},
      {ApiVersion::k10,
       R"({"message":"You are being rate limited.","retry_after":1.5,"global":false})",
       {{"Retry-After", "1"}},
       1500ms},
      {ApiVersion::k10, R"({"retry_after":0.064})", {}, 64ms},
      {ApiVersion::k10, R"({"retry_after":3})", {}, 3s},
      // A body without a figure: the header's seconds, in both versions.
      {ApiVersion::k6, R"({"global":false})", {{"Retry-After", "2"}}, 2s},
      {ApiVersion::k10, R"({"global":false})", {{"Retry-After", "2"}}, 2s},
      {ApiVersion::k10, "<html>slow down</html>", {{"Retry-After", "3"}}, 3s},
  };
  for (const Case& c : cases) {
    auto shared = std::make_shared<ScriptedTransport::Shared>();
    Rest rest(token_, std::string(kBase), std::make_unique<ScriptedTransport>(shared), io_.get_executor(), clock_,
              c.version);
    EXPECT_EQ(rest.api_version(), c.version);
    shared->script.push_back(answer(429, "429 Too Many Requests", c.body, c.headers));
    shared->script.push_back(ok(R"({"id":"5"})"));
    FakeClock::Duration before = clock_.elapsed();
    ::testing::internal::CaptureStderr();
    auto channel = run(rest.channel("5"));
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(channel) << c.body;
    EXPECT_EQ(shared->sent.size(), 2u) << c.body;
    EXPECT_EQ(clock_.elapsed() - before, c.wait) << static_cast<int>(c.version) << " " << c.body;
  }
}

// The limit of three repeats for a 502 does not apply here: ten refusals in a row are all waited
// out. Each names 10 ms, which makes 100 ms in total and 11 sends.
TEST_F(RestTest, RepeatsRateLimitedRequestsWithoutLimit) {
  for (int i = 0; i < 10; ++i) script(answer(429, "429 Too Many Requests", R"({"retry_after":10})"));
  script(ok(R"({"id":"5"})"));
  EXPECT_TRUE(run(rest_.channel("5")));
  EXPECT_EQ(sent().size(), 11u);
  EXPECT_EQ(clock_.elapsed(), 100ms);
}

TEST_F(RestTest, UnreadableRateLimitBodyIsLoggedAndWaitedOut) {
  struct Case {
    http::Headers headers;
    FakeClock::Duration wait;
  };
  // Without a header an unreadable body counts as naming no wait, which is the first backoff step
  // of 100 ms; with one, the header's seconds stand.
  const Case cases[] = {{{}, 100ms}, {{{"Retry-After", "3"}}, 3s}};
  for (const Case& c : cases) {
    FakeClock::Duration before = clock_.elapsed();
    script(answer(429, "429 Too Many Requests", "<html>slow down</html>", c.headers));
    script(ok(R"({"id":"5"})"));
    // Takes over descriptor 2, standard error, until finish(), so the log line can be searched. It
    // is finished before the assertions, so their output is not swallowed.
    FdCapture capture(2);
    auto channel = run(rest_.channel("5"));
    std::string log = capture.finish();
    ASSERT_TRUE(channel);
    EXPECT_NE(log.find("[DC0] rest.cpp:"), std::string::npos) << log;
    EXPECT_NE(log.find("() rate limit unmarshal error, "), std::string::npos) << log;
    EXPECT_EQ(clock_.elapsed() - before, c.wait);
  }
}

TEST_F(RestTest, UndecodableBodyIsJsonUnmarshal) {
  // Broken syntax, an id of the wrong type, an array where an object belongs, and an empty body.
  // All end in the same short text, which does not quote the body.
  for (std::string body : {"not json", R"({"id":5.5})", R"(["a"])", ""}) {
    script(ok(body));
    auto channel = run(rest_.channel("5"));
    ASSERT_FALSE(channel) << body;
    EXPECT_EQ(channel.error().text, "json unmarshal");
  }
  // An object without "url" is an error too, whereas a channel without "type" decodes, as the
  // answers with only an id elsewhere show.
  for (std::string body : {R"({"url":7})", "{}", "nope"}) {
    script(ok(body));
    auto url = run(rest_.gateway());
    ASSERT_FALSE(url) << body;
    EXPECT_EQ(url.error().text, "json unmarshal");
  }
}

TEST_F(RestTest, NetworkFailureCarriesTheTransportsText) {
  // A failure below HTTP is passed on word for word and is not repeated.
  script(base::fail("Could not resolve host: discord.invalid"));
  auto user = run(rest_.user("1"));
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().text, "Could not resolve host: discord.invalid");
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(RestTest, SendsIntoOneChannelGoOutInTheOrderTheyWereAsked) {
  const std::string url = std::string(kBase) + "channels/7/messages";
  constexpr int kSends = 12;
  for (int i = 0; i < kSends; ++i) script(ok(R"({"id":"1","channel_id":"7","content":"x"})"));
  // Sized up front: start() keeps a reference to each element, which a growing vector would
  // invalidate.
  std::vector<std::optional<base::Result<Message>>> results(kSends);
  {
    // While the channel's bucket is held, the sends queue up one by one behind it.
    RateLimiter::Ticket held = run(rest_.rate_limiter().acquire(url));
    for (int i = 0; i < kSends; ++i) {
      start(rest_.channel_message_send("7", "reply " + std::to_string(i)), results[i]);
      // Lets this send reach the bucket's queue before the next one is started, so the order of
      // asking is certain and the count below rises by exactly one.
      run_ready();
      EXPECT_EQ(rest_.rate_limiter().waiting(url), static_cast<std::size_t>(i + 1));
    }
    EXPECT_TRUE(sent().empty());
  }
  // The ticket went back when the scope closed, but the sends only move once the loop runs.
  run_ready();
  for (const auto& result : results) EXPECT_TRUE(result && *result);
  ASSERT_EQ(sent().size(), static_cast<std::size_t>(kSends));
  for (int i = 0; i < kSends; ++i) {
    // The number in each body tells which call it came from, so equal positions prove first in,
    // first out.
    EXPECT_EQ(sent()[i].body, R"({"content":"reply )" + std::to_string(i) + R"(","tts":false})");
  }
}

TEST_F(RestTest, A429WaitSuspendsOnlyWhatItHolds) {
  // Channel 5's request is rate limited for 1.5 s. Meanwhile channel 6's request, on the same
  // loop, goes through at once unless the limit is global.
  for (bool global : {false, true}) {
    SCOPED_TRACE(global);
    shared_->sent.clear();
    // With sleeps held, a wait ends only through advance(), which lets the test look at the client
    // in the middle of channel 5's wait.
    clock_.hold_sleeps(true);
    script(answer(429, "429 Too Many Requests",
                  std::string(R"({"retry_after":1500,"global":)") + (global ? "true" : "false") + "}"));
    std::optional<base::Result<Channel>> five;
    start(rest_.channel("5"), five);
    run_ready();
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(clock_.held(), 1u);  // its own wait for the retry

    // Scripted only if channel 6 may go now. Under a global limit this answer would stay queued
    // and channel 5's retry would take it.
    if (!global) script(ok(R"({"id":"6"})"));
    std::optional<base::Result<Channel>> six;
    start(rest_.channel("6"), six);
    run_ready();
    EXPECT_FALSE(five);
    EXPECT_EQ(six.has_value(), !global);
    // One wait on the clock either way: behind a global one the others queue without a timer.
    EXPECT_EQ(clock_.held(), 1u);

    // The order of these two matters under a global limit: channel 5's retry goes out first and
    // takes the first answer, then channel 6 takes the second.
    script(ok(R"({"id":"5"})"));
    if (global) script(ok(R"({"id":"6"})"));
    clock_.advance(1500ms);
    run_ready();
    ASSERT_TRUE(five && *five);
    EXPECT_EQ((*five)->id, "5");
    ASSERT_TRUE(six && *six);
    EXPECT_EQ((*six)->id, "6");
    ASSERT_EQ(sent().size(), 3u);
    EXPECT_EQ(sent()[0].url, std::string(kBase) + "channels/5");
    // The second send is the one that tells the cases apart: channel 6 overtakes the wait of a
    // limit on channel 5 alone, but not a global one.
    EXPECT_EQ(sent()[1].url, std::string(kBase) + (global ? "channels/5" : "channels/6"));
    EXPECT_EQ(clock_.held(), 0u);
  }
}

TEST_F(RestTest, FollowsTheBucketsHeaders) {
  // The channel's message list is used up for 2.5 s; another channel is not.
  script(ok(R"({"id":"1"})", {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset-After", "2.5"}}));
  script(ok(R"({"id":"2"})"));
  script(ok(R"({"id":"3"})"));
  // Its answer reports nothing remaining for 2.5 s. The wait falls on the next send to channel 7,
  // not on this one, and channel 8 in between goes without delay.
  ASSERT_TRUE(run(rest_.channel_message_send("7", "a")));
  ASSERT_TRUE(run(rest_.channel_message_send("8", "b")));
  EXPECT_EQ(clock_.elapsed(), 0ms);
  ASSERT_TRUE(run(rest_.channel_message_send("7", "c")));
  EXPECT_EQ(clock_.elapsed(), 2500ms);
}

// A send waits as a record in its bucket and goes out once its turn came; its caller, awaiting
// either form, resumes only after the answer, with the result or with what the send threw.
TEST_F(RestTest, AQueuedSendResumesItsCallerWithTheOutcomeOnlyAfterTheAnswer) {
  enum class Outcome { kAnswer, kThrow };
  for (Outcome outcome : {Outcome::kAnswer, Outcome::kThrow}) {
    for (bool discarding : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(outcome)) + (discarding ? " discarding" : " with result"));
      shared_->sent.clear();
      std::vector<std::string> journal;
      // Everything it needs comes as a parameter and thus lives in the coroutine's frame. The
      // journal gets one entry, whichever way the await ends, so an empty journal means the caller
      // is still suspended.
      auto caller = [](Rest& rest, bool discarding, std::vector<std::string>& journal) -> asio::awaitable<void> {
        try {
          if (discarding) {
            co_await rest.channel_message_send_discarding("7", MessageText::constant("hi"));
            journal.push_back("ended");
          } else {
            base::Result<Message> message = co_await rest.channel_message_send("7", "hi");
            journal.push_back(message ? "created " + message->id : "failed " + message.error().text);
          }
        } catch (const std::exception& escaped) {
          journal.push_back(std::string("threw ") + escaped.what());
        }
      };
      {
        // Holding the bucket's ticket forces the send to queue, so the check that the caller has
        // not resumed is made while the send really waits.
        RateLimiter::Ticket held = run(rest_.rate_limiter().acquire(std::string(kBase) + "channels/7/messages"));
        asio::co_spawn(io_, caller(rest_, discarding, journal), asio::detached);
        run_ready();
        EXPECT_TRUE(journal.empty());
        EXPECT_TRUE(sent().empty());
        if (outcome == Outcome::kAnswer) {
          script(ok(R"({"id":"5","channel_id":"7","content":"hi"})"));
        } else {
          shared_->throw_next = true;
        }
        // Given back by a coroutine on the loop: the send starts after it, not inside its call.
        std::size_t sent_at_release = 0;
        // Runs the release on the loop and counts the sends right after the call returns. `sent`
        // is the live record, so a send started inside release() would already be in it.
        run([](Rest& rest, RateLimiter::Ticket held, const std::vector<http::HttpRequest>& sent,
               std::size_t& sent_at_release) -> asio::awaitable<void> {
          rest.rate_limiter().release(std::move(held), {});
          sent_at_release = sent.size();
          co_return;
        }(rest_, std::move(held), sent(), sent_at_release));
        EXPECT_EQ(sent_at_release, 0u);
      }
      run_ready();
      ASSERT_EQ(sent().size(), 1u);
      EXPECT_EQ(sent()[0].body, R"({"content":"hi","tts":false})");
      // A throw reaches the caller in both forms. After an answer only the form with a result has
      // the id, "created 5"; the discarding one merely ends.
      const std::string want = outcome == Outcome::kThrow ? "threw transport broke"
                               : discarding               ? "ended"
                                                          : "created 5";
      EXPECT_EQ(journal, std::vector<std::string>{want});
    }
  }
}

// A request answered 429 or 502 keeps its turn: a send queued behind it meanwhile goes after
// its retry, so the replies of one channel keep the order of their commands.
TEST_F(RestTest, ARetryKeepsItsPlaceAtTheHeadOfItsBucket) {
  // Three ways to be sent again: a 429 that names a wait (300 ms in the body, 1 s in the header),
  // a 429 that names none, and a 502.
  const http::HttpResponse refusals[] = {
      answer(429, "429 Too Many Requests", R"({"retry_after":300,"global":false})", {{"Retry-After", "1"}}),
      answer(429, "429 Too Many Requests", R"({"retry_after":0})"),
      answer(502, "502 Bad Gateway", "<html>502</html>"),
  };
  for (const http::HttpResponse& refusal : refusals) {
    SCOPED_TRACE(refusal.status_line + " " + refusal.body);
    shared_->sent.clear();
    clock_.hold_sleeps(true);
    script(refusal);
    // Two successes after the refusal: one for the first message's retry, one for the second
    // message.
    for (int i = 0; i < 2; ++i) script(ok(R"({"id":"1","channel_id":"7","content":"x"})"));
    std::optional<base::Result<Message>> first, second;
    // The second waits in the bucket's queue while the first is sent, refused and retried.
    start(rest_.channel_message_send("7", "help"), first);
    start(rest_.channel_message_send("7", "about"), second);
    run_ready();
    // Jumps from one held sleep to the next until none is left, so the test need not know how long
    // each kind of retry waits.
    while (clock_.next_held()) {
      clock_.advance(*clock_.next_held());
      run_ready();
    }
    run_ready();
    ASSERT_TRUE(first && *first);
    ASSERT_TRUE(second && *second);
    ASSERT_EQ(sent().size(), 3u);
    EXPECT_EQ(sent()[0].body, R"({"content":"help","tts":false})");
    // The retry of "help" comes before "about", although "about" was already queued when the
    // refusal arrived.
    EXPECT_EQ(sent()[1].body, R"({"content":"help","tts":false})");
    EXPECT_EQ(sent()[2].body, R"({"content":"about","tts":false})");
    clock_.hold_sleeps(false);
  }
}

// 401, 403 and 429 answers count against the bot (a 429 of a shared limit does not): at the
// warning one line, at the hold every request waits until the oldest leave the ten minutes.
TEST_F(RestTest, InvalidAnswersAreCountedWarnedOfAndHeldAt) {
  // Cycles through the three statuses that count, by the remainder of i: 0 gives 401, 1 gives 403,
  // 2 gives 429. The 429 names 1 ms, so thousands of them barely move the clock.
  const auto refused = [](int i) {
    switch (i % 3) {
      case 0: return answer(401, "401 Unauthorized", R"({"message": "401: Unauthorized", "code": 0})");
      case 1: return answer(403, "403 Forbidden", R"({"message": "Missing Access", "code": 50001})");
      default:
        return answer(429, "429 Too Many Requests", R"({"retry_after":1,"global":false})",
                      {{"X-RateLimit-Scope", "user"}});
    }
  };
  const http::HttpResponse shared_limit =
      answer(429, "429 Too Many Requests", R"({"retry_after":1,"global":false})", {{"X-RateLimit-Scope", "shared"}});
  // A 429 is retried: each one here is followed by the answer that ends its request.
  auto one_request = [&](const http::HttpResponse& first) {
    script(first);
    if (first.status == 429) script(answer(404, "404 Not Found", R"({"message": "Unknown Channel"})"));
    (void)run(rest_.channel("5"));
  };
  std::string log;
  {
    FdCapture capture(2);
    // Stops one short of the warning: with kWarnAt at 5000, i runs from 0 to 4998, which is 4999
    // counted answers.
    for (std::size_t i = 0; i + 1 < InvalidRequests::kWarnAt; ++i) one_request(refused(static_cast<int>(i)));
    // Twenty answers of a shared limit would carry the count past the warning if they were
    // counted; the log has to stay empty.
    for (int i = 0; i < 20; ++i) one_request(shared_limit);
    log = capture.finish();
  }
  EXPECT_EQ(log, "");
  {
    FdCapture capture(2);
    // The answer that reaches the warning. The loop after it goes on to one below the hold, 8999
    // in all, and must not log a second line.
    one_request(refused(0));
    for (std::size_t i = InvalidRequests::kWarnAt; i + 1 < InvalidRequests::kHoldAt; ++i) {
      one_request(refused(static_cast<int>(i)));
    }
    log = capture.finish();
  }
  EXPECT_NE(log.find("() 5000 answers of 401, 403 or 429 within 10 minutes; requests are held from 9000 on, as "
                     "Discord bans the address at 10000\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("\n"), log.size() - 1) << "one line only: " << log;
  // One below the hold: the next request goes at once, and its answer reaches the hold.
  const FakeClock::Duration before = clock_.elapsed();
  // A 403, which is not retried, so no wait of its own can blur the check that the clock stood
  // still.
  one_request(refused(1));
  EXPECT_EQ(clock_.elapsed(), before);
  script(ok(R"({"id":"5"})"));
  ASSERT_TRUE(run(rest_.channel("5")));
  // The first counted answer came at time zero, before anything had moved the clock, so it leaves
  // the window at exactly ten minutes.
  EXPECT_EQ(clock_.elapsed(), 10min);  // until the first answer left the ten minutes
}

TEST_F(RestTest, AnAnswerTooLargeToParseIsADecodeErrorWithItsText) {
  // Grows by two characters from one to 16777217, which makes 8388608 zeros, and the closing one
  // is added after that. At eight bytes an element, 8388609 of them already take 67108872 bytes,
  // just over the limit of 67108864 in the expected text.
  std::string zeros = "[";
  while (zeros.size() < (std::size_t{16} << 20)) zeros += "0,";
  zeros += "0]";
  script(ok(zeros));
  auto channel = run(rest_.channel("5"));
  ASSERT_FALSE(channel);
  EXPECT_EQ(channel.error().text, "json unmarshal, answer too large to decode: its tree passes 67108864 bytes");
  script(ok(zeros));
  auto url = run(rest_.gateway());
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().text, "json unmarshal, answer too large to decode: its tree passes 67108864 bytes");
  // A 429's: logged, and waited as one that names no wait.
  script(answer(429, "429 Too Many Requests", zeros));
  script(ok(R"({"id":"5"})"));
  FdCapture capture(2);
  const FakeClock::Duration before = clock_.elapsed();
  EXPECT_TRUE(run(rest_.channel("5")));
  std::string log = capture.finish();
  EXPECT_NE(log.find("() rate limit unmarshal error, answer too large to decode: its tree passes 67108864 bytes\n"),
            std::string::npos)
      << log;
  // The same as the first backoff step of any 429 that names no wait; the size of the body does
  // not end the request.
  EXPECT_EQ(clock_.elapsed() - before, 100ms);
}

// Sends still waiting for their bucket when the client ends are dropped with it, their callers
// too, and nothing goes out (under ASan, nothing of them is left behind either).
TEST(RestEnd, SendsStillWaitingAreDroppedWithTheClient) {
  // Both results live outside the inner scope: the callers' frames hold a reference to `ended`,
  // and the checks come after the client and the loop are gone.
  bool ended = false;
  std::size_t sent = 0;
  {
    // Declared before the client so that it is destroyed after it: the client goes first, while
    // its executor's loop still exists.
    asio::io_context io{1};
    std::string token = "Bot sekrit";
    auto shared = std::make_shared<ScriptedTransport::Shared>();
    FakeClock clock;
    Rest rest{token, std::string(kBase), std::make_unique<ScriptedTransport>(shared), io.get_executor(), clock};
    {
      // The inner scope returns the ticket before the client is destroyed, and nothing runs the
      // loop afterwards, so the next send may be given its turn but cannot proceed.
      RateLimiter::Ticket held =
          fixtures::run_to_end(io, rest.rate_limiter().acquire(std::string(kBase) + "channels/7/messages"));
      for (int i = 0; i < 3; ++i) {
        asio::co_spawn(
            io,
            [](Rest& rest, bool& ended) -> asio::awaitable<void> {
              co_await rest.channel_message_send_discarding("7", "never sent");
              ended = true;
            }(rest, ended),
            asio::detached);
      }
      fixtures::run_ready(io);
      // Proves that all three sends really are in the queue; without this the test could pass with
      // none of them started.
      EXPECT_EQ(rest.rate_limiter().waiting(std::string(kBase) + "channels/7/messages"), 3u);
      // The ticket goes first: the next send's turn comes while the loop no longer runs.
    }
    // Read after the ticket went back, so a send made directly by its release would be counted.
    sent = shared->sent.size();
  }
  EXPECT_FALSE(ended);
  EXPECT_EQ(sent, 0u);
}

}  // namespace
}  // namespace discord
