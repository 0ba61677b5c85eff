#pragma once
// Test helper: a local Discord gateway on 127.0.0.1 (plain ws, a free port) for the session's
// tests. It says hello, answers identify with READY (or a scripted first event), resume with
// RESUMED and heartbeats with ACKs, and records every connection and every frame it receives.
// Threads: one I/O thread of its own runs every socket operation; tests talk to it by posting.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>

namespace fake_gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;

class FakeGateway {
  using tcp = boost::asio::ip::tcp;

 public:
  struct Options {
    int heartbeat_ms = 45000;
    bool ack = true;
    std::string first_frame;         // sent instead of the hello when not empty
    int refuse_connections = 0;      // this many connections are closed before the upgrade
    std::string first_event;         // the first connection's answer to identify instead of READY
    std::string resume_gateway_url;  // named in READY when not empty
  };
  struct Connection {
    std::string target;
    std::string accept_encoding;
    std::vector<std::string> received;  // text of every message, in order
    int close_code = -1;                // the client's close frame code, -1 for none
    bool ended = false;
  };
  using Connections = std::vector<Connection>;

  explicit FakeGateway(Options options) : options_(std::move(options)) {
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept();
    io_thread_ = std::thread([this] { io_.run(); });
  }

  ~FakeGateway() {
    asio::post(io_, [this] {
      beast::error_code ignored;
      acceptor_.close(ignored);
      for (auto& peer : peers_) beast::get_lowest_layer(peer->ws).close();
      work_.reset();
    });
    io_thread_.join();
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }
  unsigned short port() const { return port_; }

  // Sends to the newest connection.
  void send(std::string text, bool binary = false) {
    asio::post(io_, [this, text = std::move(text), binary]() mutable {
      if (!peers_.empty()) write(peers_.back(), std::move(text), binary);
    });
  }
  // The next `n` connections are closed before their upgrade.
  void refuse_next(int n) {
    asio::post(io_, [this, n] { options_.refuse_connections = n; });
  }
  // Closes the newest connection with a close frame of `code`.
  void close_with(int code) {
    asio::post(io_, [this, code] {
      if (!peers_.empty()) {
        peers_.back()->ws.async_close(beast::websocket::close_reason(static_cast<std::uint16_t>(code)),
                                      [](beast::error_code) {});
      }
    });
  }
  // Ends the newest connection's TCP without a close frame.
  void drop() {
    asio::post(io_, [this] {
      if (!peers_.empty()) beast::get_lowest_layer(peers_.back()->ws).close();
    });
  }

  // Waits up to `limit` until `done` holds for the recorded connections.
  bool wait(const std::function<bool(const Connections&)>& done,
            std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(connections_); });
  }
  Connections snapshot() {
    std::lock_guard lock(mutex_);
    return connections_;
  }

  // The op of a recorded frame text, -1 when it has none.
  static int op_of(const std::string& text) {
    boost::system::error_code ec;
    auto value = boost::json::parse(text, ec);
    if (ec || !value.is_object() || !value.as_object().contains("op")) return -1;
    return static_cast<int>(value.at("op").to_number<int>());
  }
  static int count_op(const Connection& connection, int op) {
    int n = 0;
    for (const auto& text : connection.received) n += op_of(text) == op;
    return n;
  }

 private:
  struct Peer {
    explicit Peer(tcp::socket socket) : ws(std::move(socket)) {}
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
    boost::beast::flat_buffer buffer;
    boost::beast::http::request<boost::beast::http::string_body> request;
    std::deque<std::pair<std::string, bool>> outbox;
    std::size_t index = 0;
  };

  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      if (options_.refuse_connections > 0) {
        --options_.refuse_connections;
        socket.close();
      } else {
        start(std::make_shared<Peer>(std::move(socket)));
      }
      accept();
    });
  }

  void start(const std::shared_ptr<Peer>& peer) {
    beast::http::async_read(
        peer->ws.next_layer(), peer->buffer, peer->request, [this, peer](beast::error_code ec, std::size_t) {
          if (ec) return;
          peer->ws.async_accept(peer->request, [this, peer](beast::error_code accepted) {
            if (accepted) return;
            {
              std::lock_guard lock(mutex_);
              peer->index = connections_.size();
              Connection record;
              record.target = std::string(peer->request.target());
              record.accept_encoding = std::string(peer->request[beast::http::field::accept_encoding]);
              connections_.push_back(std::move(record));
            }
            changed_.notify_all();
            peers_.push_back(peer);
            std::string hello = options_.first_frame.empty()
                                    ? "{\"op\":10,\"s\":null,\"t\":null,\"d\":{\"heartbeat_interval\":" +
                                          std::to_string(options_.heartbeat_ms) + "}}"
                                    : options_.first_frame;
            write(peer, std::move(hello), false);
            read(peer);
          });
        });
  }

  void read(const std::shared_ptr<Peer>& peer) {
    peer->buffer.clear();
    peer->ws.async_read(peer->buffer, [this, peer](beast::error_code ec, std::size_t) {
      if (ec) {
        {
          std::lock_guard lock(mutex_);
          Connection& record = connections_[peer->index];
          if (ec == beast::websocket::error::closed) record.close_code = peer->ws.reason().code;
          record.ended = true;
        }
        changed_.notify_all();
        return;
      }
      std::string text = beast::buffers_to_string(peer->buffer.data());
      {
        std::lock_guard lock(mutex_);
        connections_[peer->index].received.push_back(text);
      }
      changed_.notify_all();
      answer(peer, op_of(text));
      read(peer);
    });
  }

  void answer(const std::shared_ptr<Peer>& peer, int op) {
    if (op == 1 && options_.ack) write(peer, "{\"op\":11,\"s\":null,\"t\":null,\"d\":null}", false);
    if (op == 2 && peer->index == 0 && !options_.first_event.empty()) {
      write(peer, options_.first_event, false);
    } else if (op == 2) {
      write(peer,
            "{\"op\":0,\"s\":" + std::to_string(++seq_) +
                ",\"t\":\"READY\",\"d\":{\"v\":6,\"session_id\":\"sess-1\",\"user\":{\"id\":\"900\",\"username\":"
                "\"tovrin\"}," +
                (options_.resume_gateway_url.empty()
                     ? std::string()
                     : "\"resume_gateway_url\":\"" + options_.resume_gateway_url + "\",") +
                "\"guilds\":[],\"private_channels\":[]}}",
            false);
    }
    if (op == 6) write(peer, "{\"op\":0,\"s\":" + std::to_string(++seq_) + ",\"t\":\"RESUMED\",\"d\":{}}", false);
  }

  void write(const std::shared_ptr<Peer>& peer, std::string text, bool binary) {
    peer->outbox.emplace_back(std::move(text), binary);
    if (peer->outbox.size() == 1) write_next(peer);
  }
  void write_next(const std::shared_ptr<Peer>& peer) {
    auto& [text, binary] = peer->outbox.front();
    peer->ws.binary(binary);
    peer->ws.async_write(asio::buffer(text), [this, peer](beast::error_code ec, std::size_t) {
      if (ec) return;
      peer->outbox.pop_front();
      if (!peer->outbox.empty()) write_next(peer);
    });
  }

  Options options_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  std::vector<std::shared_ptr<Peer>> peers_;  // I/O thread only
  int seq_ = 0;                               // I/O thread only
  std::mutex mutex_;                          // guards connections_
  std::condition_variable changed_;
  Connections connections_;
  std::thread io_thread_;
};

}  // namespace fake_gateway

using fake_gateway::FakeGateway;
