#pragma once
// A local HTTP server for the feed tests: 127.0.0.1 on a free port, answering each path with a
// canned response that a test may change between requests. One thread of its own serves one
// connection at a time; the mutex guards the responses and the request counts.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace feedtest {

namespace asio = boost::asio;
namespace http = boost::beast::http;

class TestHttpServer {
 public:
  TestHttpServer()
      : acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}),
        port_(acceptor_.local_endpoint().port()) {
    accept();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~TestHttpServer() {
    asio::post(ioc_, [this] { acceptor_.close(); });
    ioc_.stop();
    thread_.join();
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  void serve(const std::string& path, std::string body, unsigned status = 200,
             std::string content_type = "application/rss+xml") {
    std::lock_guard lock(mutex_);
    responses_[path] = {status, std::move(content_type), std::move(body), ""};
  }
  void redirect(const std::string& path, const std::string& to) {
    std::lock_guard lock(mutex_);
    responses_[path] = {302, "text/plain", "moved", url(to)};
  }
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }
  unsigned short port() const { return port_; }

 private:
  struct Response {
    unsigned status;
    std::string content_type, body, location;
  };

  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
      if (ec) return;
      answer(socket);
      accept();
    });
  }

  void answer(asio::ip::tcp::socket& socket) {
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    boost::system::error_code ec;
    http::read(socket, buffer, request, ec);
    if (ec) return;
    Response canned{404, "text/plain", "not found", ""};
    {
      std::lock_guard lock(mutex_);
      std::string path(request.target());
      ++hits_[path];
      if (auto it = responses_.find(path); it != responses_.end()) canned = it->second;
    }
    http::response<http::string_body> response{static_cast<http::status>(canned.status),
                                               request.version()};
    response.set(http::field::content_type, canned.content_type);
    if (!canned.location.empty()) response.set(http::field::location, canned.location);
    response.keep_alive(false);
    response.body() = canned.body;
    response.prepare_payload();
    http::write(socket, response, ec);
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  }

  asio::io_context ioc_;
  asio::ip::tcp::acceptor acceptor_;
  unsigned short port_;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Response> responses_;
  std::map<std::string, int> hits_;
};

// A port on 127.0.0.1 that nothing listens on (bound once, then released).
inline unsigned short closed_port() {
  asio::io_context ioc;
  asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace feedtest
