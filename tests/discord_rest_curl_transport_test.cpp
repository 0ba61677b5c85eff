// The curl transport against a local server: what goes on the wire, what comes back, the kept-alive
// connections and the body limit.

#include "discord/rest/curl_transport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/beast/http.hpp>

#include "discord/rest/http.hpp"
#include "local_http_server.hpp"
#include "loop_run.hpp"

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

// One request through `transport`, awaited on a loop of the calling thread's own, as each
// caller thread here stands for a loop.
base::Result<HttpResponse> perform(HttpTransport& transport, HttpRequest request) {
  boost::asio::io_context io{1};
  return fixtures::run_to_end(io, transport.perform(std::move(request)));
}

HttpRequest get(std::string url) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  return request;
}

TEST(CurlTransport, SendsMethodHeadersAndBody) {
  LocalServer server;
  auto transport = make_curl_transport();
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/echo");
  request.headers = {{"authorization", "Bot sekrit"},
                     {"Content-Type", "application/json"},
                     {"User-Agent", "DiscordBot (https://example.org, 1.0)"}};
  request.body = "{\"content\":\"" + std::string(4000, 'x') + "\",\"tts\":false}";
  auto response = perform(*transport, request);
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->status_line, "200 OK");
  EXPECT_EQ(response->header("x-ratelimit-remaining"), "4");
  const std::string& echo = response->body;
  EXPECT_TRUE(echo.starts_with("POST\n")) << echo;
  EXPECT_NE(echo.find("\nauthorization: Bot sekrit\n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("\nContent-Type: application/json\n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("\nUser-Agent: DiscordBot (https://example.org, 1.0)\n"), std::string::npos) << echo;
  EXPECT_EQ(echo.find("Expect"), std::string::npos) << echo;
  EXPECT_TRUE(echo.ends_with("\n\n" + request.body));
}

TEST(CurlTransport, StatusLineComesFromTheAnswer) {
  LocalServer server;
  auto transport = make_curl_transport();
  auto refused = perform(*transport, get(server.url("/refused")));
  ASSERT_TRUE(refused) << refused.error().text;
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->status_line, "401 Unauthorized");
  EXPECT_EQ(refused->body, R"({"message": "401: Unauthorized", "code": 0})");
  auto odd = perform(*transport, get(server.url("/odd-reason")));
  ASSERT_TRUE(odd) << odd.error().text;
  EXPECT_EQ(odd->status_line, "200 Fine Indeed");
}

TEST(CurlTransport, KeepsTheConnectionAliveAcrossRequestsAndThreads) {
  LocalServer server;
  auto transport = make_curl_transport();
  for (int i = 0; i < 3; ++i) {
    auto response = perform(*transport, get(server.url("/echo")));
    ASSERT_TRUE(response) << response.error().text;
  }
  // Handlers send from short-lived threads of their own; they should find the connection too.
  std::thread([&] { EXPECT_TRUE(perform(*transport, get(server.url("/echo")))); }).join();
  EXPECT_EQ(server.connections(), 1);
}

TEST(CurlTransport, ABurstSharesAFewKeptAliveConnections) {
  LocalServer server;
  auto transport = make_curl_transport();
  auto burst = [&] {
    std::vector<std::thread> senders;
    std::atomic<int> answered{0};
    for (int i = 0; i < 100; ++i) {
      senders.emplace_back([&] {
        for (int j = 0; j < 3; ++j) {
          if (auto response = perform(*transport, get(server.url("/echo"))); response && response->status == 200) ++answered;
        }
      });
    }
    for (auto& sender : senders) sender.join();
    return answered.load();
  };
  EXPECT_EQ(burst(), 300);
  EXPECT_GE(server.connections(), 1);
  EXPECT_LE(server.connections(), 8);
  // The connections stay open for the next burst, which may add one only up to the same bound.
  EXPECT_EQ(burst(), 300);
  EXPECT_LE(server.connections(), 8);
}

TEST(CurlTransport, NetworkFailureGivesCurlsText) {
  // A port that was just free and is closed again: nothing listens there.
  const std::string url = "http://127.0.0.1:" + std::to_string(fixtures::closed_port()) + "/";
  auto response = perform(*make_curl_transport(), get(url));
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().text.find("127.0.0.1"), std::string::npos) << response.error().text;
}

TEST(CurlTransport, ABodyPastTheLimitFailsTheRequest) {
  LocalServer server;
  auto transport = make_curl_transport();
  auto fits = perform(*transport, get(server.url("/bytes/" + std::to_string(kMaxResponseBody))));
  ASSERT_TRUE(fits) << fits.error().text;
  EXPECT_EQ(fits->body.size(), kMaxResponseBody);
  auto over = perform(*transport, get(server.url("/bytes/" + std::to_string(kMaxResponseBody + 1))));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, response_too_large_text());
  EXPECT_EQ(response_too_large_text(), "response body too large (over 16777216 bytes)");
  // The handle goes on serving after the transfer it broke off.
  EXPECT_TRUE(perform(*transport, get(server.url("/echo"))));
}

}  // namespace
}  // namespace discord
