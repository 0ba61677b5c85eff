// The Beast transport over TLS against a local TLS server whose throw-away certificate only this
// process trusts (through SSL_CERT_FILE): the answer comes through, the server's name is
// checked, and new connections resume the session an earlier one got.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/beast_transport.hpp"
#include "http_loop_transport.hpp"
#include "local_tls_server.hpp"
#include "temp_dir.hpp"

namespace http {
namespace {

using fixtures::get;
using fixtures::LocalTlsServer;
using fixtures::ThrowAwayCertificate;

TEST(BeastTransportTls, AnswersComeThroughAndLaterConnectionsResumeTheSession) {
  fixtures::TempDir dir;
  const std::string pem = (dir.path() / "ca.pem").string();
  ThrowAwayCertificate certificate(pem);
  ::setenv("SSL_CERT_FILE", pem.c_str(), 1);  // read when the transport makes its TLS context
  LocalTlsServer server(certificate);
  {
    fixtures::LoopTransport transport;
    auto first = transport.perform(get(server.url()));
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(first->status_line, "200 OK");
    EXPECT_EQ(first->body, "hi");
    // A burst that needs more connections: each new one offers the session the first one got.
    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    for (int i = 0; i < 8; ++i) {
      callers.emplace_back([&] {
        for (int j = 0; j < 5; ++j) {
          if (transport.perform(get(server.url()))) ++answered;
        }
      });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(answered, 40);
    EXPECT_GT(server.handshakes(), 1);
    // The first is full; the burst's connections offer the session it got. How many of them
    // resume depends on whether its ticket had arrived when they started (on a busy machine
    // several start before it did), so only that resumption happens at all is checked here; the
    // counts of a real burst are bench/e2e.py --tls's.
    EXPECT_GE(server.resumed(), 1);

    // The certificate names 127.0.0.1, not localhost.
    auto wrong_name = transport.perform(get(server.url("localhost")));
    ASSERT_FALSE(wrong_name);
    EXPECT_TRUE(wrong_name.error().text.starts_with("tls handshake: ")) << wrong_name.error().text;
    EXPECT_EQ(wrong_name.error().kind, base::ErrorKind::kUntrusted);
  }
  ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace http
