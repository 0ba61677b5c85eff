// What one REST round trip costs this process over loopback, and the host's floors beside it:
// the curl transport (hand-over to its I/O thread and back), a bare libcurl easy handle on the
// calling thread, and starting one thread. The server runs in a child process, so the CPU
// column (the whole process's time) holds the client's cost alone.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "discord/rest/curl_transport.hpp"
#include "discord/rest/http.hpp"
#include "tovrin/version.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Answers every request with a small JSON body, as Discord answers a posted message.
void serve(tcp::acceptor& acceptor) {
  for (;;) {
    tcp::socket socket = acceptor.accept();
    std::thread([socket = std::move(socket)]() mutable {
      beast::flat_buffer buffer;
      beast::error_code error;
      for (;;) {
        http::request<http::string_body> request;
        http::read(socket, buffer, request, error);
        if (error) return;
        http::response<http::string_body> response(http::status::ok, 11);
        response.set(http::field::content_type, "application/json");
        response.body() = R"({"id":"1","channel_id":"7","content":"hi","author":{"id":"2","username":"bot"}})";
        response.prepare_payload();
        http::write(socket, response, error);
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

discord::HttpRequest post() {
  discord::HttpRequest request;
  request.method = "POST";
  request.url = server_url() + "channels/7/messages";
  request.headers = {{"authorization", "Bot bench"},
                     {"Content-Type", "application/json"},
                     {"User-Agent", "DiscordBot (https://github.com/tovrin/tovrin, " TOVRIN_VERSION ")"}};
  request.body = R"({"content":"hi","tts":false})";
  return request;
}

// Round trips through the curl transport from `callers` threads at once.
void BM_CurlTransportPost(benchmark::State& bench) {
  auto transport = discord::make_curl_transport();
  const discord::HttpRequest request = post();
  const int callers = static_cast<int>(bench.range(0));
  for (auto _ : bench) {
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
      threads.emplace_back([&] {
        for (int j = 0; j < 20; ++j) {
          if (!transport->perform(request)) std::abort();
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  bench.SetItemsProcessed(bench.iterations() * callers * 20);
}
BENCHMARK(BM_CurlTransportPost)->ArgName("callers")->Arg(1)->Arg(50)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// The same request with one easy handle on the calling thread: libcurl's and the kernel's share.
void BM_CurlEasyPostFloor(benchmark::State& bench) {
  const discord::HttpRequest request = post();
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
  for (auto _ : bench) {
    if (curl_easy_perform(easy) != CURLE_OK) std::abort();
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_CurlEasyPostFloor)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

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
