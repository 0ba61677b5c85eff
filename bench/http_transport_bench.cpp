// What one REST round trip costs this process over loopback, and the host's floors beside it:
// the Beast transport (hand-over to its loop and back, or a coroutine on that loop), a bare
// Beast client on one kept-alive socket, blocking and as a coroutine, both on the calling
// thread, and starting one thread. The server runs in a child process, so the CPU
// column (the whole process's time) holds the client's cost alone.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "base/loop.hpp"
#include "http/beast_transport.hpp"
#include "http/http.hpp"
#include "http/http_client_shared.hpp"
#include "tovrin/version.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = beast::http;
using tcp = asio::ip::tcp;

// Answers every request with a small JSON body, as Discord answers a posted message.
void serve(tcp::acceptor& acceptor) {
  for (;;) {
    tcp::socket socket = acceptor.accept();
    std::thread([socket = std::move(socket)]() mutable {
      beast::flat_buffer buffer;
      beast::error_code error;
      for (;;) {
        beast_http::request<beast_http::string_body> request;
        beast_http::read(socket, buffer, request, error);
        if (error) return;
        beast_http::response<beast_http::string_body> response(beast_http::status::ok, 11);
        response.set(beast_http::field::content_type, "application/json");
        response.body() = R"({"id":"1","channel_id":"7","content":"hi","author":{"id":"2","username":"bot"}})";
        response.prepare_payload();
        beast_http::write(socket, response, error);
        if (error) return;
      }
    }).detach();
  }
}

// The child's address, started once; the child ends with this process.
const std::string& server_url() {
  static const std::string url = [] {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::string address = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/";
    pid_t child = fork();
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      serve(acceptor);
      _exit(0);
    }
    static pid_t server = child;
    std::atexit([] {
      kill(server, SIGKILL);
      waitpid(server, nullptr, 0);
    });
    return address;
  }();
  return url;
}

http::HttpRequest post() {
  http::HttpRequest request;
  request.method = "POST";
  request.url = server_url() + "channels/7/messages";
  request.headers = {{"authorization", "Bot bench"},
                     {"Content-Type", "application/json"},
                     {"User-Agent", "DiscordBot (https://github.com/tovrin/tovrin, " TOVRIN_VERSION ")"}};
  request.body = R"({"content":"hi","tts":false})";
  return request;
}

// The transport on a loop of its own thread, as the session runs it.
struct LoopTransport {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::optional<http::BeastTransport> transport{std::in_place, io.get_executor(),
                                                http::HttpClientShared::make(io.get_executor())};
  std::thread thread{[this] { io.run(); }};

  // The transport's closing runs on the loop, which then runs out of work and ends.
  ~LoopTransport() {
    transport.reset();
    work.reset();
    thread.join();
  }
};
// Round trips through the Beast transport from `callers` threads at once, each handed over to
// its loop and waited for.
void BM_BeastTransportPost(benchmark::State& bench) {
  LoopTransport loop;
  http::BeastTransport& transport = *loop.transport;
  const http::HttpRequest request = post();
  const int callers = static_cast<int>(bench.range(0));
  for (auto _ : bench) {
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
      threads.emplace_back([&] {
        for (int j = 0; j < 20; ++j) {
          if (!base::block_on(loop.io.get_executor(), transport.async_perform(request))) std::abort();
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  bench.SetItemsProcessed(bench.iterations() * callers * 20);
}
BENCHMARK(BM_BeastTransportPost)
    ->ArgName("callers")
    ->Arg(1)
    ->Arg(50)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same round trips awaited by one coroutine on the transport's own loop: no hand-over.
void BM_BeastTransportAsyncPost(benchmark::State& bench) {
  LoopTransport loop;
  http::BeastTransport& transport = *loop.transport;
  const http::HttpRequest request = post();
  for (auto _ : bench) {
    auto twenty = [&]() -> asio::awaitable<bool> {
      for (int j = 0; j < 20; ++j) {
        auto answered = co_await transport.async_perform(request);
        if (!answered) co_return false;
      }
      co_return true;
    };
    if (!asio::co_spawn(transport.executor(), twenty(), asio::use_future).get()) std::abort();
  }
  bench.SetItemsProcessed(bench.iterations() * 20);
}
BENCHMARK(BM_BeastTransportAsyncPost)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// The floors' request, as Beast writes it by hand: the transport's request line, Host and headers.
beast_http::request<beast_http::string_body> floor_request(const http::HttpRequest& request) {
  beast_http::request<beast_http::string_body> wire(beast_http::verb::post, "/channels/7/messages", 11);
  wire.set(beast_http::field::host, "127.0.0.1");
  for (const auto& [name, value] : request.headers) wire.insert(name, value);
  wire.body() = request.body;
  wire.prepare_payload();
  return wire;
}

unsigned short server_port() {
  const std::string& url = server_url();
  return static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
}

// The same request written and read with Beast on one kept-alive socket on the calling thread:
// the parser's, the serializer's and the kernel's share.
void BM_PlainSocketPostFloor(benchmark::State& bench) {
  const http::HttpRequest request = post();
  const unsigned short port = server_port();
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  socket.set_option(tcp::no_delay(true));
  beast::flat_buffer buffer;
  for (auto _ : bench) {
    beast_http::request<beast_http::string_body> wire = floor_request(request);
    beast_http::write(socket, wire);
    beast_http::response<beast_http::string_body> response;
    beast_http::read(socket, buffer, response);
    benchmark::DoNotOptimize(response.body().data());
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_PlainSocketPostFloor)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same request from one bare Beast coroutine on a loop of the calling thread, over one
// kept-alive socket: the floor of one keep-alive request that a coroutine client can reach (the
// transport's own share is what it costs beyond this).
void BM_BeastCoroutinePostFloor(benchmark::State& bench) {
  const http::HttpRequest request = post();
  const unsigned short port = server_port();
  asio::io_context io{1};
  auto client = [&]() -> asio::awaitable<void> {
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    co_await stream.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), asio::use_awaitable);
    stream.socket().set_option(tcp::no_delay(true));
    beast::flat_buffer buffer;
    for (auto _ : bench) {
      beast_http::request<beast_http::string_body> wire = floor_request(request);
      co_await beast_http::async_write(stream, wire, asio::use_awaitable);
      beast_http::response<beast_http::string_body> response;
      co_await beast_http::async_read(stream, buffer, response, asio::use_awaitable);
      benchmark::DoNotOptimize(response.body().data());
    }
  };
  asio::co_spawn(io, client(), [](std::exception_ptr failed) {
    if (failed) std::abort();
  });
  io.run();
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_BeastCoroutinePostFloor)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

// Starting a thread with a small stack until it runs, while `parked` others wait: what every
// message that arrives while all earlier ones still wait for their replies costs at least.
void BM_ThreadStartFloor(benchmark::State& bench) {
  std::counting_semaphore<> started(0);
  std::counting_semaphore<> release(0);
  std::counting_semaphore<> ended(0);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  struct Gates {
    std::counting_semaphore<>* started;
    std::counting_semaphore<>* release;
    std::counting_semaphore<>* ended;
  } gates{&started, &release, &ended};
  auto body = +[](void* argument) -> void* {
    auto* g = static_cast<Gates*>(argument);
    g->started->release();
    g->release->acquire();
    g->ended->release();
    return nullptr;
  };
  std::int64_t made = 0;
  for (auto _ : bench) {
    pthread_t thread;
    if (pthread_create(&thread, &attributes, body, &gates) != 0) std::abort();
    started.acquire();
    ++made;
  }
  release.release(made);
  for (std::int64_t i = 0; i < made; ++i) ended.acquire();
  pthread_attr_destroy(&attributes);
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_ThreadStartFloor)->Iterations(4000)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
