// The Beast transport against a local server: what goes on the wire, what comes back, the
// kept-alive connections (their bound, and those the server closes), the body limit, and the
// name look-ups its connections share.

#include "discord/rest/beast_transport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http.hpp>

#include "discord/rest/http.hpp"
#include "local_http_server.hpp"

namespace discord {
namespace {

namespace http = boost::beast::http;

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
      response.result(http::status::ok);
      response.set("X-RateLimit-Remaining", "4");
      response.body() = std::move(echo);
    });
    handle("/refused", [](const Request&, Response& response) {
      response.result(http::status::unauthorized);
      response.body() = R"({"message": "401: Unauthorized", "code": 0})";
    });
    handle_prefix("/bytes/", [](const Request& request, Response& response) {  // /bytes/N: N bytes
      response.result(http::status::ok);
      response.body().assign(std::stoul(std::string(request.target().substr(7))), 'x');
    });
    handle("/odd-reason", [](const Request&, Response& response) {
      response.result(http::status::ok);
      response.reason("Fine Indeed");
    });
  }
};

HttpRequest get(std::string url) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  return request;
}

TEST(BeastTransport, SendsMethodHeadersAndBody) {
  LocalServer server;
  auto transport = std::make_unique<BeastTransport>();
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/echo");
  request.headers = {{"authorization", "Bot sekrit"},
                     {"Content-Type", "application/json"},
                     {"User-Agent", "DiscordBot (https://example.org, 1.0)"}};
  request.body = "{\"content\":\"" + std::string(4000, 'x') + "\",\"tts\":false}";
  auto response = transport->perform_blocking(request);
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

TEST(BeastTransport, StatusLineComesFromTheAnswer) {
  LocalServer server;
  auto transport = std::make_unique<BeastTransport>();
  auto refused = transport->perform_blocking(get(server.url("/refused")));
  ASSERT_TRUE(refused) << refused.error().text;
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->status_line, "401 Unauthorized");
  EXPECT_EQ(refused->body, R"({"message": "401: Unauthorized", "code": 0})");
  auto odd = transport->perform_blocking(get(server.url("/odd-reason")));
  ASSERT_TRUE(odd) << odd.error().text;
  EXPECT_EQ(odd->status_line, "200 Fine Indeed");
}

TEST(BeastTransport, KeepsTheConnectionAliveAcrossRequestsAndThreads) {
  LocalServer server;
  auto transport = std::make_unique<BeastTransport>();
  for (int i = 0; i < 3; ++i) {
    auto response = transport->perform_blocking(get(server.url("/echo")));
    ASSERT_TRUE(response) << response.error().text;
  }
  // Handlers send from short-lived threads of their own; they should find the connection too.
  std::thread([&] { EXPECT_TRUE(transport->perform_blocking(get(server.url("/echo")))); }).join();
  EXPECT_EQ(server.connections(), 1);
}

TEST(BeastTransport, ABurstSharesAtMostSixteenKeptAliveConnections) {
  LocalServer server;
  auto transport = std::make_unique<BeastTransport>();
  auto burst = [&] {
    std::vector<std::thread> senders;
    std::atomic<int> answered{0};
    for (int i = 0; i < 100; ++i) {
      senders.emplace_back([&] {
        for (int j = 0; j < 3; ++j) {
          if (auto response = transport->perform_blocking(get(server.url("/echo")));
              response && response->status == 200)
            ++answered;
        }
      });
    }
    for (auto& sender : senders) sender.join();
    return answered.load();
  };
  EXPECT_EQ(burst(), 300);
  const int opened = server.connections();
  EXPECT_GE(opened, 1);
  EXPECT_LE(opened, 16);
  // The connections stay open for the next burst, which may add one only up to the same bound.
  EXPECT_EQ(burst(), 300);
  EXPECT_LE(server.connections(), 16);
}

TEST(BeastTransport, FailuresBeforeAnyAnswerNameTheirStep) {
  // A port that was just free and is closed again: nothing listens there.
  const std::string port = std::to_string(fixtures::closed_port());
  BeastTransport transport;
  auto refused = transport.perform_blocking(get("http://127.0.0.1:" + port + "/"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("Failed to connect to 127.0.0.1 port " + port + " after "))
      << refused.error().text;
  EXPECT_TRUE(refused.error().text.ends_with(" ms: Connection refused")) << refused.error().text;
  for (std::string url : {"ftp://127.0.0.1/", "127.0.0.1/x", "http:///x", "http://127.0.0.1:0/"}) {
    auto odd = transport.perform_blocking(get(url));
    ASSERT_FALSE(odd) << url;
    EXPECT_EQ(odd.error().text, "unsupported address: " + url);
  }
}

TEST(BeastTransport, AConnectionTheServerClosedWhileIdleCostsNoAnswer) {
  LocalServer server;
  BeastTransport transport;
  ASSERT_TRUE(transport.perform_blocking(get(server.url("/echo"))));
  server.close_idle_connections();
  auto response = transport.perform_blocking(get(server.url("/echo")));
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(server.hits("/echo"), 2);  // found closed before use: nothing sent on it
}

TEST(BeastTransport, ARequestAKeptConnectionLostUnansweredGoesOnceMoreOnAFreshOne) {
  // The server hangs up on the request instead of answering, as one that closed an idle
  // connection just as the request arrived does. (method, hang-ups, answered, requests seen)
  struct Case {
    const char* method;
    int hang_ups;
    bool answered;
    int seen;
  };
  for (const Case& c :
       {Case{"GET", 1, true, 2}, Case{"POST", 1, true, 2}, Case{"GET", 2, false, 2}, Case{"POST", 2, false, 2}}) {
    SCOPED_TRACE(std::string(c.method) + " hang-ups " + std::to_string(c.hang_ups));
    LocalServer server;
    BeastTransport transport;
    HttpRequest request = get(server.url("/echo"));
    request.method = c.method;
    ASSERT_TRUE(transport.perform_blocking(request));  // leaves one kept connection
    server.hang_up_on_next(c.hang_ups);
    auto response = transport.perform_blocking(request);
    EXPECT_EQ(bool(response), c.answered);
    if (!response) {
      EXPECT_EQ(response.error().text, "Empty reply from server");
    }
    EXPECT_EQ(server.hits("/echo"), 1 + c.seen);
  }
}

TEST(BeastTransport, ARequestLostUnansweredOnAFreshConnectionIsNotSentAgain) {
  LocalServer server;
  BeastTransport transport;
  server.hang_up_on_next(1);
  auto response = transport.perform_blocking(get(server.url("/echo")));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().text, "Empty reply from server");
  EXPECT_EQ(server.hits("/echo"), 1);
  EXPECT_TRUE(transport.perform_blocking(get(server.url("/echo"))));
}

TEST(BeastTransport, CoroutinesOnTheLoopAwaitRequestsDirectly) {
  LocalServer server;
  BeastTransport transport;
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
  auto transport = std::make_unique<BeastTransport>();
  auto fits = transport->perform_blocking(get(server.url("/bytes/" + std::to_string(kMaxResponseBody))));
  ASSERT_TRUE(fits) << fits.error().text;
  EXPECT_EQ(fits->body.size(), kMaxResponseBody);
  auto over = transport->perform_blocking(get(server.url("/bytes/" + std::to_string(kMaxResponseBody + 1))));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, response_too_large_text());
  EXPECT_EQ(response_too_large_text(), "response body too large (over 16777216 bytes)");
  // The handle goes on serving after the transfer it broke off.
  EXPECT_TRUE(transport->perform_blocking(get(server.url("/echo"))));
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
  BeastTransport transport(CountedLookUp::of(lookup));
  const std::string url = "http://localhost:" + std::to_string(server.port()) + "/echo";
  std::vector<std::thread> senders;
  std::atomic<int> answered{0};
  for (int i = 0; i < 16; ++i) {
    senders.emplace_back([&] {
      auto response = transport.perform_blocking(get(url));
      EXPECT_TRUE(response) << response.error().text;
      if (response && response->status == 200) ++answered;
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(answered, 16);
  EXPECT_EQ(lookup->calls, 1);
  // Kept for the next connections: a burst later looks nothing up.
  EXPECT_TRUE(transport.perform_blocking(get(url)));
  EXPECT_EQ(lookup->calls, 1);
}

TEST(BeastTransport, AConnectThatFailsLooksTheHostUpAgainNextTime) {
  LocalServer server;
  auto lookup = std::make_shared<CountedLookUp>();
  lookup->ports = {fixtures::closed_port(), server.port()};  // the host moved after the first look-up
  BeastTransport transport(CountedLookUp::of(lookup));
  const std::string port = std::to_string(server.port());
  auto refused = transport.perform_blocking(get("http://localhost:" + port + "/echo"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("Failed to connect to localhost port " + port + " after "))
      << refused.error().text;
  auto answered = transport.perform_blocking(get("http://localhost:" + port + "/echo"));
  EXPECT_TRUE(answered) << answered.error().text;
  EXPECT_EQ(lookup->calls, 2);
  auto unknown = transport.perform_blocking(get("http://nowhere.test:" + port + "/echo"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text, "Could not resolve host: nowhere.test");
}

}  // namespace
}  // namespace discord
