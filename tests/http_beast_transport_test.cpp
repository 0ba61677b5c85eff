// The Beast transport against a local server: what goes on the wire, what comes back, the
// kept-alive connections (those the server closes, and which failed requests go once more), the
// attempt's time-out, the body limit, and the name look-ups its connections share.

#include "http/beast_transport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include "http/connection_pool.hpp"
#include "http/http.hpp"
#include "http/http_connection.hpp"
#include "http_loop_transport.hpp"
#include "local_http_server.hpp"

namespace http {
namespace {

namespace beast_http = boost::beast::http;
using namespace std::chrono_literals;
using Failure = fixtures::LocalHttpServer::Failure;

// The local server with the answers these tests ask for.
class LocalServer : public fixtures::LocalHttpServer {
 public:
  LocalServer() {
    // The method, every header and the body, as the server read them.
    handle("/echo", [](const Request& request, Response& response) {
      std::string echo = std::string(request.method_string()) + "\n";
      for (const auto& field : request) {
        echo += std::string(field.name_string()) + ": " + std::string(field.value()) + "\n";
      }
      echo += "\n" + request.body();
      response.result(beast_http::status::ok);
      response.set("X-RateLimit-Remaining", "4");
      response.body() = std::move(echo);
    });
    handle("/refused", [](const Request&, Response& response) {
      response.result(beast_http::status::unauthorized);
      response.body() = R"({"message": "401: Unauthorized", "code": 0})";
    });
    handle_prefix("/bytes/", [](const Request& request, Response& response) {  // /bytes/N: N bytes
      response.result(beast_http::status::ok);
      response.body().assign(std::stoul(std::string(request.target().substr(7))), 'x');
    });
    handle("/odd-reason", [](const Request&, Response& response) {
      response.result(beast_http::status::ok);
      response.reason("Fine Indeed");
    });
  }
};

using fixtures::get;

TEST(BeastTransport, SendsMethodHeadersAndBody) {
  LocalServer server;
  auto transport = std::make_unique<fixtures::LoopTransport>();
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/echo");
  request.headers = {{"authorization", "Bot sekrit"},
                     {"Content-Type", "application/json"},
                     {"User-Agent", "DiscordBot (https://example.org, 1.0)"}};
  request.body = "{\"content\":\"" + std::string(4000, 'x') + "\",\"tts\":false}";
  auto response = transport->perform(request);
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->status_line, "200 OK");
  EXPECT_EQ(response->header("x-ratelimit-remaining"), "4");
  const std::string& echo = response->body;
  EXPECT_TRUE(echo.starts_with("POST\n")) << echo;
  EXPECT_NE(echo.find("\nauthorization: Bot sekrit\n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("\nContent-Type: application/json\n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("\nUser-Agent: DiscordBot (https://example.org, 1.0)\n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\n"), std::string::npos) << echo;
  EXPECT_EQ(echo.find("Expect"), std::string::npos) << echo;
  EXPECT_EQ(echo.find("Accept-Encoding"), std::string::npos) << echo;
  EXPECT_TRUE(echo.ends_with("\n\n" + request.body));
}

// A server that reads one request's bytes as they came and answers with bytes of its own: what
// the transport writes and what it makes of an answer, byte for byte.
class RawServer {
 public:
  explicit RawServer(std::string answer) : answer_(std::move(answer)) {
    namespace asio = boost::asio;
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] {
      boost::system::error_code ec;
      asio::ip::tcp::socket socket = acceptor_.accept(ec);
      if (ec) return;
      std::string got;
      char piece[4096];
      // The head, then as much body as it announced.
      for (;;) {
        const std::size_t end = got.find("\r\n\r\n");
        if (end != std::string::npos) {
          const std::size_t length_at = got.find("Content-Length: ");
          const std::size_t length = length_at < end ? std::stoul(got.substr(length_at + 16)) : 0;
          if (got.size() >= end + 4 + length) break;
        }
        const std::size_t size = socket.read_some(asio::buffer(piece), ec);
        if (ec) break;
        got.append(piece, size);
      }
      request_.set_value(got);
      asio::write(socket, asio::buffer(answer_), ec);
      socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
      socket.read_some(asio::buffer(piece), ec);  // until the client is done with it
    });
  }
  ~RawServer() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(path);
  }
  std::string port() const { return std::to_string(acceptor_.local_endpoint().port()); }
  std::string request() { return request_.get_future().get(); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::string answer_;
  std::promise<std::string> request_;
  std::thread thread_;
};

// The request's bytes on the wire, and an answer's status, fields (in their order, names as
// sent, repeated ones kept) and body, sent whole or in chunks.
TEST(BeastTransport, RequestBytesAndAnswerFieldsAsOnTheWire) {
  struct Case {
    const char* name;
    std::string answer;
    std::string body;
  };
  const std::string head = "HTTP/1.1 200 OK\r\nX-RateLimit-Remaining: 4\r\nset-cookie: a=1\r\nSet-Cookie: b=2\r\n";
  const Case cases[] = {
      {"sized", head + "Content-Length: 11\r\n\r\n{\"id\":\"42\"}", "{\"id\":\"42\"}"},
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n4\r\n{\"id\r\n7\r\n\":\"42\"}\r\n0\r\n\r\n",
       "{\"id\":\"42\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.answer);
    fixtures::LoopTransport transport;
    HttpRequest request;
    request.method = "POST";
    request.url = server.url("/api/v6/channels/7/messages");
    request.headers = {{"authorization", "Bot sekrit"}, {"Content-Type", "application/json"}};
    request.body = "{\"content\":\"hi\",\"tts\":false}";
    auto response = transport.perform(request);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(server.request(),
              "POST /api/v6/channels/7/messages HTTP/1.1\r\nHost: 127.0.0.1:" + server.port() +
                  "\r\nauthorization: Bot sekrit\r\nContent-Type: application/json\r\nContent-Length: 28\r\n\r\n"
                  "{\"content\":\"hi\",\"tts\":false}");
    EXPECT_EQ(response->status_line, "200 OK");
    ASSERT_GE(response->headers.size(), 4u);
    const Headers first(response->headers.begin(), response->headers.begin() + 3);
    EXPECT_EQ(first, (Headers{{"X-RateLimit-Remaining", "4"}, {"set-cookie", "a=1"}, {"Set-Cookie", "b=2"}}));
    EXPECT_EQ(response->body, c.body);
  }
}

// A request that carries its parsed origin and target goes there; its address only names it.
TEST(BeastTransport, AParsedOriginAndTargetWinOverTheAddress) {
  LocalServer server;
  fixtures::LoopTransport transport;
  HttpRequest request = get("http://nowhere.test/refused");
  request.origin =
      std::make_shared<const Origin>(Origin{.tls = false, .host = "127.0.0.1", .port = std::to_string(server.port())});
  request.target = "/echo";
  auto response = transport.perform(request);
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response->status, 200);
  EXPECT_NE(response->body.find("\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\n"), std::string::npos);
}

TEST(BeastTransport, StatusLineComesFromTheAnswer) {
  LocalServer server;
  auto transport = std::make_unique<fixtures::LoopTransport>();
  auto refused = transport->perform(get(server.url("/refused")));
  ASSERT_TRUE(refused) << refused.error().text;
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->status_line, "401 Unauthorized");
  EXPECT_EQ(refused->body, R"({"message": "401: Unauthorized", "code": 0})");
  auto odd = transport->perform(get(server.url("/odd-reason")));
  ASSERT_TRUE(odd) << odd.error().text;
  EXPECT_EQ(odd->status_line, "200 Fine Indeed");
}

TEST(BeastTransport, KeepsTheConnectionAliveAcrossRequestsAndThreads) {
  LocalServer server;
  auto transport = std::make_unique<fixtures::LoopTransport>();
  for (int i = 0; i < 3; ++i) {
    auto response = transport->perform(get(server.url("/echo")));
    ASSERT_TRUE(response) << response.error().text;
  }
  // Handlers send from short-lived threads of their own; they should find the connection too.
  std::thread([&] { EXPECT_TRUE(transport->perform(get(server.url("/echo")))); }).join();
  EXPECT_EQ(server.connections(), 1);
}

// How many stay idle afterwards, and for how long, is the pool's to say (its own tests).
TEST(BeastTransport, ABurstIsServedOverReusedConnections) {
  LocalServer server;
  auto transport = std::make_unique<fixtures::LoopTransport>();
  std::vector<std::thread> senders;
  std::atomic<int> answered{0};
  for (int i = 0; i < 100; ++i) {
    senders.emplace_back([&] {
      for (int j = 0; j < 3; ++j) {
        if (auto response = transport->perform(get(server.url("/echo"))); response && response->status == 200)
          ++answered;
      }
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(answered.load(), 300);
  EXPECT_LT(server.connections(), 300);
}

// The milliseconds in the time-out text, or -1.
long long timed_out_after(const std::string& text) {
  static constexpr std::string_view kHead = "Operation timed out after ";
  if (!text.starts_with(kHead) || !text.ends_with(" milliseconds with 0 bytes received")) return -1;
  return std::stoll(text.substr(kHead.size()));
}

TEST(BeastTransport, TheTimeOutCountsFromTheAttemptNotFromTheWaitForAConnection) {
  // Every connection the pool may open is held unanswered; one more request waits for one of
  // them, gets it as their attempts time out, and then has its own full time.
  constexpr int kHeld = 128;  // the pool's cap
  constexpr auto kAttempt = 2000ms;
  LocalServer server;
  fixtures::LoopTransport transport(kAttempt);
  server.fail_next(kHeld + 1, Failure::kSilence);
  auto spawn = [&] {
    return boost::asio::co_spawn(transport.executor(), transport.async_perform(get(server.url("/echo"))),
                                 boost::asio::use_future);
  };
  std::vector<std::future<base::Result<HttpResponse>>> held;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kHeld; ++i) held.push_back(spawn());
  while (server.hits("/echo") < kHeld && std::chrono::steady_clock::now() - started < kAttempt) {
    std::this_thread::sleep_for(5ms);
  }
  // All of them at once, none queued behind another's attempt.
  ASSERT_EQ(server.hits("/echo"), kHeld);
  const auto asked = std::chrono::steady_clock::now();
  auto queued = spawn();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.connections(), kHeld);  // waiting, not opening one more
  for (auto& request : held) {
    auto response = request.get();
    ASSERT_FALSE(response);
    EXPECT_GE(timed_out_after(response.error().text), 2000) << response.error().text;
  }
  auto response = queued.get();
  const auto waited = std::chrono::steady_clock::now() - asked;
  ASSERT_FALSE(response);
  const long long attempt = timed_out_after(response.error().text);
  EXPECT_GE(attempt, 2000) << response.error().text;
  // Its text counts from its own attempt, which began when a held one gave up its connection.
  EXPECT_GT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), attempt + 1000);
  EXPECT_EQ(server.hits("/echo"), kHeld + 1);
}

TEST(BeastTransport, FailuresBeforeAnyAnswerNameTheirStep) {
  // A port that was just free and is closed again: nothing listens there.
  const std::string port = std::to_string(fixtures::closed_port());
  fixtures::LoopTransport transport;
  auto refused = transport.perform(get("http://127.0.0.1:" + port + "/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "connect 127.0.0.1:" + port + ": Connection refused");
  EXPECT_EQ(refused.error().kind, base::ErrorKind::kRefused);
  for (std::string url : {"ftp://127.0.0.1/", "127.0.0.1/x", "http:///x", "http://127.0.0.1:0/"}) {
    auto odd = transport.perform(get(url));
    ASSERT_FALSE(odd) << url;
    EXPECT_EQ(odd.error().text, "unsupported address: " + url);
  }
}

TEST(BeastTransport, AConnectionTheServerClosedWhileIdleCostsNoAnswer) {
  LocalServer server;
  fixtures::LoopTransport transport;
  ASSERT_TRUE(transport.perform(get(server.url("/echo"))));
  server.close_idle_connections();
  auto response = transport.perform(get(server.url("/echo")));
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(server.hits("/echo"), 2);  // found closed before use: nothing sent on it
}

// Bytes the server sent past a whole answer would be read as the next request's answer.
TEST(BeastTransport, AConnectionWithBytesPastItsAnswerCarriesNoOtherRequest) {
  LocalServer server;
  fixtures::LoopTransport transport;
  server.fail_next(1, Failure::kTrailingBytes);
  auto first = transport.perform(get(server.url("/bytes/3")));
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->body, "xxx");
  auto second = transport.perform(get(server.url("/bytes/4")));
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(second->body, "xxxx");
  EXPECT_EQ(server.connections(), 2);
}

TEST(BeastTransport, ARequestIsSentAgainOnlyWhenThatCannotDoItTwice) {
  using enum FailedAt;
  using Kind = base::ErrorKind;
  struct Case {
    const char* method;
    FailedAt failed_at;
    Kind kind;
    bool reused;
    bool again;
  };
  for (const Case& c : {
           // Nothing got out: safe for any method, on a kept connection the server had closed.
           Case{"GET", kUnsent, Kind::kPeerClosed, true, true},
           Case{"POST", kUnsent, Kind::kOther, true, true},
           // Written, then lost before any answer: only what may be carried out twice.
           Case{"GET", kWrite, Kind::kPeerClosed, true, true},
           Case{"POST", kWrite, Kind::kPeerClosed, true, false},
           Case{"GET", kBeforeAnswer, Kind::kPeerClosed, true, true},
           Case{"POST", kBeforeAnswer, Kind::kPeerClosed, true, false},
           Case{"HEAD", kBeforeAnswer, Kind::kOther, true, true},
           Case{"POST", kBeforeAnswer, Kind::kOther, true, false},
           // Part of an answer, a time-out, or an answer: never.
           Case{"GET", kAnswer, Kind::kPeerClosed, true, false},
           Case{"GET", kBeforeAnswer, Kind::kTimedOut, true, false},
           Case{"GET", kUnsent, Kind::kTimedOut, true, false},
           Case{"GET", kNothing, Kind::kOther, true, false},
           // A fresh connection: the server had it in hand, whatever became of it.
           Case{"GET", kUnsent, Kind::kOther, false, false},
           Case{"GET", kBeforeAnswer, Kind::kPeerClosed, false, false},
           Case{"POST", kUnsent, Kind::kOther, false, false},
       }) {
    const base::Error error{"lost", c.kind};
    EXPECT_EQ(may_send_again(c.method, error, c.failed_at, c.reused), c.again)
        << c.method << " " << static_cast<int>(c.failed_at) << " kind " << static_cast<int>(c.kind)
        << (c.reused ? " reused" : " fresh");
  }
}

TEST(BeastTransport, AFailedRequestGoesOnceMoreOnlyWhenItCannotDouble) {
  // The server fails requests after reading them whole, as one that closed an idle connection
  // just as the request arrived, or a proxy that passed a POST on and then lost it. (method,
  // the server's failure and how many in a row, whether the connection was a kept one, whether
  // an answer came, how many requests the server read.)
  struct Case {
    const char* method;
    Failure failure;
    int failures;
    bool reused;
    bool answered;
    int seen;
    const char* error;  // the start of the error text
    base::ErrorKind kind = base::ErrorKind::kOther;
  };
  for (const Case& c : {
           Case{"GET", Failure::kHangUp, 1, true, true, 2, ""},
           Case{"GET", Failure::kReset, 1, true, true, 2, ""},
           Case{"GET", Failure::kHangUp, 2, true, false, 2, "Empty reply from server", base::ErrorKind::kPeerClosed},
           Case{"POST", Failure::kHangUp, 1, true, false, 1, "Empty reply from server", base::ErrorKind::kPeerClosed},
           Case{"POST", Failure::kReset, 1, true, false, 1, "Recv failure: Connection reset by peer",
                base::ErrorKind::kPeerClosed},
           Case{"GET", Failure::kPartialAnswer, 1, true, false, 1, "Recv failure: ", base::ErrorKind::kPeerClosed},
           Case{"POST", Failure::kPartialAnswer, 1, true, false, 1, "Recv failure: ", base::ErrorKind::kPeerClosed},
           Case{"GET", Failure::kSilence, 1, true, false, 1, "Operation timed out after ", base::ErrorKind::kTimedOut},
           Case{"POST", Failure::kSilence, 1, true, false, 1, "Operation timed out after ", base::ErrorKind::kTimedOut},
           Case{"GET", Failure::kHangUp, 1, false, false, 1, "Empty reply from server", base::ErrorKind::kPeerClosed},
           Case{"GET", Failure::kReset, 1, false, false, 1, "Recv failure: Connection reset by peer",
                base::ErrorKind::kPeerClosed},
           Case{"POST", Failure::kHangUp, 1, false, false, 1, "Empty reply from server", base::ErrorKind::kPeerClosed},
           Case{"GET", Failure::kSilence, 1, false, false, 1, "Operation timed out after ", base::ErrorKind::kTimedOut},
       }) {
    SCOPED_TRACE(std::string(c.method) + " failure " + std::to_string(static_cast<int>(c.failure)) + " x" +
                 std::to_string(c.failures) + (c.reused ? " reused" : " fresh"));
    LocalServer server;
    fixtures::LoopTransport transport(300ms);
    HttpRequest request = get(server.url("/echo"));
    request.method = c.method;
    if (c.reused) {
      ASSERT_TRUE(transport.perform(request));  // leaves one kept connection
    }
    const int before = server.hits("/echo");
    server.fail_next(c.failures, c.failure);
    auto response = transport.perform(request);
    EXPECT_EQ(bool(response), c.answered);
    if (!response) {
      EXPECT_TRUE(response.error().text.starts_with(c.error)) << response.error().text;
      EXPECT_EQ(response.error().kind, c.kind) << response.error().text;
    }
    EXPECT_EQ(server.hits("/echo") - before, c.seen);
    EXPECT_TRUE(transport.perform(request));  // and the next request is served
  }
}

TEST(BeastTransport, CoroutinesOnTheLoopAwaitRequestsDirectly) {
  LocalServer server;
  fixtures::LoopTransport transport;
  auto two = [&]() -> boost::asio::awaitable<int> {
    auto first = co_await transport.async_perform(get(server.url("/refused")));
    auto second = co_await transport.async_perform(get(server.url("/echo")));
    co_return (first ? first->status : 0) + (second ? second->status : 0);
  };
  EXPECT_EQ(boost::asio::co_spawn(transport.executor(), two(), boost::asio::use_future).get(), 401 + 200);
  EXPECT_EQ(server.connections(), 1);
}

TEST(BeastTransport, ABodyPastTheLimitFailsTheRequest) {
  LocalServer server;
  auto transport = std::make_unique<fixtures::LoopTransport>();
  auto fits = transport->perform(get(server.url("/bytes/" + std::to_string(kMaxResponseBody))));
  ASSERT_TRUE(fits) << fits.error().text;
  EXPECT_EQ(fits->body.size(), kMaxResponseBody);
  auto over = transport->perform(get(server.url("/bytes/" + std::to_string(kMaxResponseBody + 1))));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, response_too_large_text());
  EXPECT_EQ(response_too_large_text(), "response body too large (over 16777216 bytes)");
  // The handle goes on serving after the transfer it broke off.
  EXPECT_TRUE(transport->perform(get(server.url("/echo"))));
}

// A look-up of "localhost" that takes `delay` and finds the addresses that `ports` names, one
// after another (the last one from then on); counts its calls.
struct CountedLookUp {
  std::chrono::milliseconds delay{0};
  std::vector<unsigned short> ports;
  std::atomic<int> calls{0};

  static HostResolver::LookupFunction of(std::shared_ptr<CountedLookUp> self) {
    return [self](const std::string& host, const std::string&) -> base::Result<HostResolver::Endpoints> {
      const int call = self->calls++;
      std::this_thread::sleep_for(self->delay);
      if (host != "localhost") return base::fail("Host not found (authoritative)");
      const unsigned short port = self->ports[std::min<std::size_t>(call, self->ports.size() - 1)];
      return HostResolver::Endpoints{{boost::asio::ip::make_address("127.0.0.1"), port}};
    };
  }
};

TEST(BeastTransport, SixteenRequestsAtOnceByHostNameShareOneSlowLookUp) {
  LocalServer server;
  auto lookup = std::make_shared<CountedLookUp>();
  lookup->delay = std::chrono::seconds(2);
  lookup->ports = {server.port()};
  fixtures::LoopTransport transport(CountedLookUp::of(lookup));
  const std::string url = "http://localhost:" + std::to_string(server.port()) + "/echo";
  std::vector<std::thread> senders;
  std::atomic<int> answered{0};
  for (int i = 0; i < 16; ++i) {
    senders.emplace_back([&] {
      auto response = transport.perform(get(url));
      EXPECT_TRUE(response) << response.error().text;
      if (response && response->status == 200) ++answered;
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(answered, 16);
  EXPECT_EQ(lookup->calls, 1);
  // Kept for the next connections: a burst later looks nothing up.
  EXPECT_TRUE(transport.perform(get(url)));
  EXPECT_EQ(lookup->calls, 1);
}

TEST(BeastTransport, AConnectThatFailsLooksTheHostUpAgainNextTime) {
  LocalServer server;
  auto lookup = std::make_shared<CountedLookUp>();
  lookup->ports = {fixtures::closed_port(), server.port()};  // the host moved after the first look-up
  fixtures::LoopTransport transport(CountedLookUp::of(lookup));
  const std::string port = std::to_string(server.port());
  auto refused = transport.perform(get("http://localhost:" + port + "/echo"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "connect localhost:" + port + ": Connection refused");
  EXPECT_EQ(refused.error().kind, base::ErrorKind::kRefused);
  auto answered = transport.perform(get("http://localhost:" + port + "/echo"));
  EXPECT_TRUE(answered) << answered.error().text;
  EXPECT_EQ(lookup->calls, 2);
  auto unknown = transport.perform(get("http://nowhere.test:" + port + "/echo"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text, "resolve nowhere.test: Host not found (authoritative)");
  EXPECT_EQ(unknown.error().kind, base::ErrorKind::kNotFound);
}

}  // namespace
}  // namespace http
