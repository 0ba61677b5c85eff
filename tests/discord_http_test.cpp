#include "discord/rest/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "discord/rest/curl_transport.hpp"
#include "discord/rest/http_reason.hpp"

namespace discord {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A local HTTP/1.1 server on an ephemeral port of 127.0.0.1, run on a thread of its own until the
// test ends. It counts connections, so tests can see whether the client kept one alive.
class LocalServer {
 public:
  LocalServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LocalServer() {
    io_.stop();
    thread_.join();
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(path);
  }
  int connections() const { return connections_.load(); }

 private:
  struct Connection : std::enable_shared_from_this<Connection> {
    explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::response<http::string_body> response;

    void read() {
      request = {};
      http::async_read(stream, buffer, request, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (!ec) self->answer();
      });
    }

    void answer() {
      response = {};
      response.version(11);
      response.keep_alive(request.keep_alive());
      std::string_view target = request.target();
      if (target == "/echo") {
        std::string echo = std::string(request.method_string()) + "\n";
        for (const auto& field : request) {
          echo += std::string(field.name_string()) + ": " + std::string(field.value()) + "\n";
        }
        echo += "\n" + request.body();
        response.result(http::status::ok);
        response.set("X-RateLimit-Remaining", "4");
        response.body() = std::move(echo);
      } else if (target == "/refused") {
        response.result(http::status::unauthorized);
        response.body() = R"({"message": "401: Unauthorized", "code": 0})";
      } else if (target.starts_with("/bytes/")) {  // /bytes/N: a body of N bytes
        response.result(http::status::ok);
        response.body().assign(std::stoul(std::string(target.substr(7))), 'x');
      } else if (target == "/odd-reason") {
        response.result(http::status::ok);
        response.reason("Fine Indeed");
      } else {
        response.result(http::status::not_found);
      }
      response.prepare_payload();
      http::async_write(stream, response, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (!ec && self->response.keep_alive()) self->read();
      });
    }
  };

  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      ++connections_;
      std::make_shared<Connection>(std::move(socket))->read();
      accept();
    });
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<int> connections_{0};
  std::thread thread_;  // runs `io_`; all server state is touched only there
};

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
  EXPECT_EQ(echo.find("Expect"), std::string::npos) << echo;
  EXPECT_TRUE(echo.ends_with("\n\n" + request.body));
}

TEST(CurlTransport, StatusLineComesFromTheAnswer) {
  LocalServer server;
  auto transport = make_curl_transport();
  auto refused = transport->perform(get(server.url("/refused")));
  ASSERT_TRUE(refused) << refused.error().text;
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->status_line, "401 Unauthorized");
  EXPECT_EQ(refused->body, R"({"message": "401: Unauthorized", "code": 0})");
  auto odd = transport->perform(get(server.url("/odd-reason")));
  ASSERT_TRUE(odd) << odd.error().text;
  EXPECT_EQ(odd->status_line, "200 Fine Indeed");
}

TEST(CurlTransport, KeepsTheConnectionAliveAcrossRequestsAndThreads) {
  LocalServer server;
  auto transport = make_curl_transport();
  for (int i = 0; i < 3; ++i) {
    auto response = transport->perform(get(server.url("/echo")));
    ASSERT_TRUE(response) << response.error().text;
  }
  // Handlers send from short-lived threads of their own; they should find the connection too.
  std::thread([&] { EXPECT_TRUE(transport->perform(get(server.url("/echo")))); }).join();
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
          if (auto response = transport->perform(get(server.url("/echo"))); response && response->status == 200) ++answered;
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
  std::string url;
  {
    // A port that was just free and is closed again: nothing listens there.
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    url = "http://127.0.0.1:" + std::to_string(probe.local_endpoint().port()) + "/";
  }
  auto response = make_curl_transport()->perform(get(url));
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().text.find("127.0.0.1"), std::string::npos) << response.error().text;
}

TEST(CurlTransport, ABodyPastTheLimitFailsTheRequest) {
  LocalServer server;
  auto transport = make_curl_transport();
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

TEST(HttpResponse, HeaderNamesIgnoreCase) {
  HttpResponse response;
  response.headers = {{"Date", "x"}, {"X-RateLimit-Reset", "1"}, {"x-ratelimit-reset", "2"}};
  EXPECT_EQ(response.header("x-RATELIMIT-reset"), "1");
  EXPECT_EQ(response.header("date"), "x");
  EXPECT_FALSE(response.header("Retry-After"));
}

TEST(HttpReasonPhrase, StandardPhrases) {
  EXPECT_EQ(http_reason_phrase(200), "OK");
  EXPECT_EQ(http_reason_phrase(401), "Unauthorized");
  EXPECT_EQ(http_reason_phrase(429), "Too Many Requests");
  EXPECT_EQ(http_reason_phrase(502), "Bad Gateway");
  EXPECT_EQ(http_reason_phrase(599), "");
  EXPECT_EQ(http_reason_phrase(100), "Continue");
  EXPECT_EQ(http_reason_phrase(511), "Network Authentication Required");
}

}  // namespace
}  // namespace discord
