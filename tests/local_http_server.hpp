#pragma once
// A local HTTP/1.1 server for tests: 127.0.0.1 on a free port, with canned answers per path (which
// a test may change between requests) and handlers that build an answer from the request. It keeps
// connections alive when the client asks, and counts requests per path and connections. For
// clients' kept-alive connections it can close the idle ones, or fail the next requests it
// reads: hang up or reset unanswered, break off the answer, never answer, or send bytes past
// a whole answer.
// Threads: one I/O thread of its own runs every socket operation; the mutex guards the routes and
// the request counts, which tests read and change from their own thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace fixtures {

class LocalHttpServer {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;
  // Fills in the answer (status, fields, body) to one request; runs on the I/O thread.
  using Handler = std::function<void(const Request&, Response&)>;

  LocalHttpServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LocalHttpServer() {
    boost::asio::post(io_, [this] { acceptor_.close(); });
    io_.stop();
    thread_.join();
  }
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // Answers `path` with `body`; most callers serve feeds, hence the default type.
  void serve(const std::string& path, std::string body, unsigned status = 200,
             std::string content_type = "application/rss+xml") {
    handle(path, [status, content_type = std::move(content_type), body = std::move(body)](const Request&, Response& r) {
      r.result(status);
      r.set(boost::beast::http::field::content_type, content_type);
      r.body() = body;
    });
  }
  void redirect(const std::string& path, const std::string& to) {
    handle(path, [location = url(to)](const Request&, Response& r) {
      r.result(boost::beast::http::status::found);
      r.set(boost::beast::http::field::content_type, "text/plain");
      r.set(boost::beast::http::field::location, location);
      r.body() = "moved";
    });
  }
  // `path` exactly; a handler replaces what the path was answered with before.
  void handle(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    exact_[path] = std::move(handler);
  }
  // Every path that starts with `prefix` and has no answer of its own.
  void handle_prefix(const std::string& prefix, Handler handler) {
    std::lock_guard lock(mutex_);
    prefixed_[prefix] = std::move(handler);
  }

  // Closes every connection that waits for its next request, as servers drop idle ones; returns
  // once they are closed. An answer still being written counts as not yet idle, so this waits for
  // it first: a client may read an answer before the server's write has finished.
  void close_idle_connections() {
    for (;;) {
      std::promise<bool> done;
      boost::asio::post(io_, [this, &done] {
        for (auto& weak : live_) {
          if (auto connection = weak.lock(); connection && connection->writing) return done.set_value(false);
        }
        for (auto& weak : live_) {
          if (auto connection = weak.lock(); connection && connection->idle) {
            boost::beast::error_code ec;
            connection->stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
            connection->stream.close();
          }
        }
        done.set_value(true);
      });
      if (done.get_future().get()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // How fail_next() treats a request after reading it whole and counting it.
  enum class Failure {
    kHangUp,         // closes the connection (a FIN), no answer
    kReset,          // resets the connection (an RST), no answer
    kPartialAnswer,  // the head and part of the body, then a close
    kSilence,        // no answer ever; the connection stays until the client closes it
    kTrailingBytes,  // the whole answer, and in the same write the start of one nobody asked
                     // for ("stale"); the connection stays open for the next request
  };
  void fail_next(int count, Failure how = Failure::kHangUp) {
    std::lock_guard lock(mutex_);
    failures_ = count;
    failure_ = how;
  }

  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
  }
  int connections() const { return connections_.load(); }  // accepted so far
  // Connections the client has not closed yet (as far as the server has noticed).
  int open_connections() {
    std::promise<int> count;
    boost::asio::post(io_, [this, &count] {
      std::erase_if(live_, [](const auto& weak) { return weak.expired(); });
      count.set_value(static_cast<int>(live_.size()));
    });
    return count.get_future().get();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  unsigned short port() const { return port_; }

 private:
  struct Connection : std::enable_shared_from_this<Connection> {
    Connection(LocalHttpServer& server, boost::asio::ip::tcp::socket socket)
        : server(server), stream(std::move(socket)) {}
    LocalHttpServer& server;
    boost::beast::tcp_stream stream;
    boost::beast::flat_buffer buffer;
    Request request;
    Response response;
    std::string raw;       // a broken-off answer's bytes
    bool idle = false;     // waiting for a request with none begun
    bool writing = false;  // an answer is being written

    void read() {
      request = {};
      idle = buffer.size() == 0;
      boost::beast::http::async_read(stream, buffer, request,
                                     [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
                                       self->idle = false;
                                       if (!ec) self->answer();
                                     });
    }
    void answer() {
      if (auto failure = server.take_failure()) {
        if (*failure != Failure::kTrailingBytes) server.answer(request, response);  // counted like any other
        fail(*failure);
        return;
      }
      response = {};
      response.version(request.version());
      response.keep_alive(request.keep_alive());
      server.answer(request, response);
      response.prepare_payload();
      writing = true;
      boost::beast::http::async_write(
          stream, response, [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
            self->writing = false;
            if (ec) return;
            if (self->response.keep_alive()) {
              self->read();
            } else {
              self->stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
            }
          });
    }

    void fail(Failure how) {
      namespace asio = boost::asio;
      boost::beast::error_code ec;
      switch (how) {
        case Failure::kHangUp: stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec); break;
        case Failure::kReset: stream.socket().set_option(asio::socket_base::linger(true, 0), ec); break;
        case Failure::kPartialAnswer:
          raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\ncut short";
          asio::async_write(stream.socket(), asio::buffer(raw), [self = shared_from_this()](auto, std::size_t) {
            boost::beast::error_code ignored;
            self->stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            self->stream.close();
          });
          return;
        case Failure::kSilence: read(); return;  // ends at the client's close
        case Failure::kTrailingBytes: {
          response = {};
          response.version(request.version());
          response.keep_alive(true);
          server.answer(request, response);
          response.prepare_payload();
          std::ostringstream whole;
          whole << response << "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale";
          raw = whole.str();
          asio::async_write(stream.socket(), asio::buffer(raw), [self = shared_from_this()](auto ec, std::size_t) {
            if (!ec) self->read();
          });
          return;
        }
      }
      stream.close();
    }
  };

  std::optional<Failure> take_failure() {
    std::lock_guard lock(mutex_);
    if (failures_ == 0) return std::nullopt;
    --failures_;
    return failure_;
  }

  void accept() {
    acceptor_.async_accept([this](boost::beast::error_code ec, boost::asio::ip::tcp::socket socket) {
      if (ec) return;
      ++connections_;
      auto connection = std::make_shared<Connection>(*this, std::move(socket));
      std::erase_if(live_, [](const auto& weak) { return weak.expired(); });
      live_.push_back(connection);
      connection->read();
      accept();
    });
  }

  void answer(const Request& request, Response& response) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      std::string path(request.target());
      ++hits_[path];
      if (auto it = exact_.find(path); it != exact_.end()) {
        handler = it->second;
      } else {
        for (const auto& [prefix, prefixed] : prefixed_) {
          if (path.starts_with(prefix)) handler = prefixed;
        }
      }
    }
    if (handler) {
      handler(request, response);
      return;
    }
    response.result(boost::beast::http::status::not_found);
    response.set(boost::beast::http::field::content_type, "text/plain");
    response.body() = "not found";
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::map<std::string, Handler> exact_, prefixed_;
  std::map<std::string, int> hits_;
  int failures_ = 0;  // under the mutex, with failure_
  Failure failure_ = Failure::kHangUp;
  std::vector<std::weak_ptr<Connection>> live_;  // I/O thread only
  std::thread thread_;                           // runs `io_`; started last, after everything it touches
};

// A port on 127.0.0.1 that nothing listens on (bound once, then released).
inline unsigned short closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace fixtures
