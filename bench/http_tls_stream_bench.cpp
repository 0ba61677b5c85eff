// What one REST connection holds before it carries anything, TLS beside plain TCP: the heap
// bytes (as malloc rounds them) per stream, fifty streams made at once as a rate limit's window
// opens fifty connections. A TLS stream's floor is Asio's: two 17 kB record buffers of its
// own, zero-filled and so resident at once, and the 17 kB buffers of both halves of the BIO pair
// it makes for OpenSSL, besides the SSL object. The handshake adds a few kB more that stay (the
// ciphers' contexts, the session); its transient buffers go back when it ends.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "http/tls_client_context.hpp"

namespace {

constexpr int kStreams = 50;

template <class Make>
void HeldPerStream(benchmark::State& state, Make make) {
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    auto streams = make();
    const std::size_t after = mallinfo2().uordblks;
    benchmark::DoNotOptimize(streams);
    state.counters["heap_bytes_per_stream"] = static_cast<double>(after - before) / kStreams;
  }
}

void PlainStream(benchmark::State& state) {
  boost::asio::io_context loop;
  HeldPerStream(state, [&] {
    std::vector<std::optional<boost::beast::tcp_stream>> streams(kStreams);
    for (auto& s : streams) s.emplace(loop.get_executor());
    return streams;
  });
}
BENCHMARK(PlainStream)->Iterations(20);

void TlsStream(benchmark::State& state) {
  boost::asio::io_context loop;
  auto tls = http::TlsClientContext::make(http::TrustSources{});
  if (!tls) {
    state.SkipWithError("no TLS context");
    return;
  }
  HeldPerStream(state, [&] {
    std::vector<std::optional<boost::beast::ssl_stream<boost::beast::tcp_stream>>> streams(kStreams);
    for (auto& s : streams) s.emplace(loop.get_executor(), (*tls)->context());
    return streams;
  });
}
BENCHMARK(TlsStream)->Iterations(20);

}  // namespace
