// The one-off fetch against local servers: redirects, decoded bodies and their bound, curl's
// words for each failure, and the proxy of the settings (plain http in absolute form, https
// through a CONNECT tunnel, no_proxy going direct).

#include "http/fetch.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "http/content_decoding.hpp"
#include "http_loop_fetcher.hpp"
#include "local_http_server.hpp"
#include "local_tls_server.hpp"
#include "temp_dir.hpp"
#include "zlib_compress.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
using fixtures::LocalHttpServer;
using tcp = asio::ip::tcp;

// Names the tests use, all on 127.0.0.1, and one that no look-up finds.
base::Result<HostResolver::Endpoints> local_names(const std::string& host, const std::string& port) {
  // This failure text is the look-up's own; the tests expect the fetcher to report curl's
  // "Couldn't resolve host name" in its place, or "Couldn't resolve proxy name" when the proxy's
  // host is the one not found.
  if (host == "nowhere.test") return base::fail("Host not found (authoritative)");
  // The port has to be a number, since std::stoi throws on a service name such as "http".
  return HostResolver::Endpoints{tcp::endpoint(asio::ip::make_address("127.0.0.1"), std::stoi(port))};
}

fixtures::LoopFetcher fetcher_with(FetchSettings settings = {}) {
  return fixtures::LoopFetcher(std::move(settings), local_names);
}

// Answers every connection with the same bytes, whatever it asked, then closes it.
class RawServer {
 public:
  explicit RawServer(std::string answer) : answer_(std::move(answer)) {
    thread_ = std::thread([this] {
      for (;;) {
        // A fresh socket for each pass: its destructor closes the connection at the end of the
        // pass, which is how the client learns that the answer is over.
        tcp::socket socket(io_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        // The connection made by the destructor also comes out of accept(), so the flag is what
        // tells it from a client's.
        if (ec || stopping_) return;
        char request[4096];
        (void)socket.read_some(asio::buffer(request), ec);
        // A client that has already gone leaves its error in ec, which is ignored, and the thread
        // goes on to the next accept().
        asio::write(socket, asio::buffer(answer_), ec);
      }
    });
  }
  ~RawServer() {
    // The thread blocks in accept(), which the flag alone can't interrupt. It is set first, and
    // the connection below then wakes the thread, which sees it and returns. The other way round,
    // the thread could take the connection for a client and block again, and join() would wait
    // forever.
    stopping_ = true;
    tcp::socket poke(io_);
    boost::system::error_code ec;
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }

 private:
  asio::io_context io_;
  // Port 0 lets the system pick a free port, which url() reads back from the acceptor, so servers
  // in one test never clash.
  tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  std::string answer_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// An HTTP proxy that knows only CONNECT: it records each request line, then either refuses with
// a 403 or connects to the named port on 127.0.0.1 and relays bytes both ways until either side
// closes. One connection at a time, on its own thread.
class ConnectProxy {
 public:
  explicit ConnectProxy(bool refuse = false) : refuse_(refuse) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ConnectProxy() {
    stopping_ = true;
    tcp::socket poke(io_);
    boost::system::error_code ec;
    poke.connect(acceptor_.local_endpoint(), ec);
    // This also waits for a relay in progress, which ends only when a side closes. The tests make
    // the fetcher as a temporary in the statement that uses it, so it is gone before the proxy is
    // destroyed.
    thread_.join();
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  std::vector<std::string> request_lines() {
    // The lines are copied under the lock because the serving thread may be adding one.
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // Relays one direction only. The end of the stream arrives as an error from read_some(), so a
  // normal close and a failure both end the loop.
  static void pump(tcp::socket& from, tcp::socket& to) {
    char bytes[16 * 1024];
    boost::system::error_code ec;
    for (;;) {
      const std::size_t got = from.read_some(asio::buffer(bytes), ec);
      // The read's error is tested before write() overwrites ec, and bytes are sent on only after
      // a good read.
      if (ec || asio::write(to, asio::buffer(bytes, got), ec) != got || ec) break;
    }
    // Only the sending half is closed: the receiver sees the end of the stream, while the opposite
    // direction can still deliver what is under way.
    to.shutdown(tcp::socket::shutdown_send, ec);
  }
  void serve() {
    for (;;) {
      tcp::socket client(io_);
      boost::system::error_code ec;
      acceptor_.accept(client, ec);
      if (ec || stopping_) return;
      // Anything but a CONNECT (a TLS hello sent without one) is hung up on at once.
      asio::streambuf head;
      // Exactly the eight bytes of "CONNECT " are read first. Going straight to read_until() would
      // wait for a blank line that a TLS hello may never contain, and both sides would hang.
      asio::read(client, head, asio::transfer_exactly(8), ec);
      if (ec || std::string(asio::buffers_begin(head.data()), asio::buffers_end(head.data())) != "CONNECT ") continue;
      // This goes on filling the same buffer, so `head` then holds the whole request, including
      // the eight bytes already taken.
      asio::read_until(client, head, "\r\n\r\n", ec);
      if (ec) continue;
      const std::string text(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
      const std::string line = text.substr(0, text.find("\r\n"));
      {
        // The line is recorded before any answer is sent, so a client that has its answer can
        // count on finding it in request_lines(). The lock ends with this block, as holding it
        // through the relay would block request_lines() until the tunnel closed.
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
      }
      if (refuse_) {
        asio::write(client, asio::buffer(std::string("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")), ec);
        continue;
      }
      const std::string authority = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
      tcp::socket upstream(io_);
      // Only the port after the last colon is used. Whatever host the client named, the connection
      // goes to 127.0.0.1.
      upstream.connect({asio::ip::make_address("127.0.0.1"),
                        static_cast<unsigned short>(std::stoi(authority.substr(authority.rfind(':') + 1)))},
                       ec);
      if (ec) continue;
      // The blank line ends the proxy's own part; from here on the bytes belong to the two ends of
      // the tunnel.
      asio::write(client, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
      // Each direction blocks on its own reads, so each needs a thread: this one carries the
      // answers, the serving thread the requests. Both use the sockets by reference, so `back`
      // must be joined before the pass ends and destroys them.
      std::thread back([&] { pump(upstream, client); });
      pump(client, upstream);
      back.join();
    }
  }

  const bool refuse_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;  // started last, after everything it touches
};

// Answers `path` with `status` and a Location header exactly as given (relative or not).
void redirect(LocalHttpServer& server, const std::string& path, unsigned status, const std::string& location) {
  // The handler runs after this function has returned, so it holds copies of the status and the
  // location.
  server.handle(path, [status, location](const LocalHttpServer::Request&, LocalHttpServer::Response& r) {
    r.result(status);
    r.set(boost::beast::http::field::location, location);
    r.body() = "moved";
  });
}

TEST(FetchRedirects, EachKindOfLocationIsFollowedUpToTheLimit) {
  LocalHttpServer server;
  server.serve("/dir/end", "arrived");
  server.serve("/end?x=1", "with its query");
  // The last step of the loop makes /r10 lead to /r11, which the next line sends on to /dir/end.
  // Starting at /rN thus takes 12 - N redirects: 10 from /r2 and 11 from /r1.
  for (int i = 0; i < 11; ++i) redirect(server, "/r" + std::to_string(i), 302, "/r" + std::to_string(i + 1));
  redirect(server, "/r11", 301, server.url("/dir/end"));
  // Resolved against the directory of the redirecting path: "../end" from /dir/sub/ is /dir/end,
  // and so is "end" from /dir/ in the next line.
  redirect(server, "/dir/sub/relative", 302, "../end");
  redirect(server, "/dir/sibling", 307, "end");
  redirect(server, "/query", 308, "/end?x=1");
  // A location without a scheme takes over the scheme of the current URL but brings its own host
  // and port.
  redirect(server, "/see-other", 303, "//127.0.0.1:" + std::to_string(server.port()) + "/dir/end");
  redirect(server, "/elsewhere", 302, "ftp://127.0.0.1/pub/log");
  redirect(server, "/choices", 300, "/dir/end");
  const struct {
    const char* start;
    std::string body_or_error;
    bool fails;
  } cases[] = {
      {"/dir/sub/relative", "arrived", false},
      {"/dir/sibling", "arrived", false},
      {"/query", "with its query", false},
      {"/see-other", "arrived", false},
      {"/r11", "arrived", false},
      {"/r2", "arrived", false},  // ten redirects: the most that are followed
      {"/r1", "Number of redirects hit maximum amount", true},
      {"/elsewhere", "Unsupported protocol", true},
      {"/choices", "moved", false},  // a 300 names no one place to go: its own body is the answer
  };
  // One fetcher and one server serve all the cases, so the hit counts at the end are sums over the
  // whole table.
  fixtures::LoopFetcher fetcher = fetcher_with();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    auto got = fetcher.get(server.url(c.start));
    if (c.fails) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, c.body_or_error);
    } else {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(got->body, c.body_or_error);
    }
  }
  // Reached at once, from /r2, and from /r1, whose eleventh redirect is not followed.
  EXPECT_EQ(server.hits("/r11"), 3);
  // One hit each from /dir/sub/relative, /dir/sibling, /see-other, /r11 and /r2. /query ends at
  // /end?x=1, /r1 stops at its limit, and the 300 is not followed.
  EXPECT_EQ(server.hits("/dir/end"), 5);
}

TEST(FetchContent, BodiesAreDecodedAndBoundedAfterDecoding) {
  // These are 18 bytes, so the limit of text.size() - 1 in the table gives the 17 in the expected
  // error.
  const std::string text = "<rss>decoded</rss>";
  // A run of 1048576 equal bytes compresses to a small fraction of that. With the limit one byte
  // lower, the compressed body is far within it, so only a count of the decoded bytes can fail the
  // fetch.
  const std::string blanks(1 << 20, ' ');
  const struct {
    const char* path;
    std::string encoding, body;
    // The limit on the body, itself still allowed: /exactly decodes to just this size and passes.
    std::size_t max;
    std::string body_or_error;
    bool fails;
  } cases[] = {
      {"/gzip", "gzip", fixtures::deflated(text, 31), 1000, text, false},
      {"/x-gzip", "x-gzip", fixtures::deflated(text, 31), 1000, text, false},
      {"/zlib", "deflate", fixtures::deflated(text, 15), 1000, text, false},
      {"/raw", "deflate", fixtures::deflated(text, -15), 1000, text, false},
      {"/identity", "identity", text, 1000, text, false},
      {"/none", "", text, 1000, text, false},
      {"/exactly", "gzip", fixtures::deflated(blanks, 31), blanks.size(), blanks, false},
      {"/inflates-past", "gzip", fixtures::deflated(blanks, 31), blanks.size() - 1,
       "response body too large (over 1048575 bytes)", true},
      {"/plain-past", "", text, text.size() - 1, "response body too large (over 17 bytes)", true},
      {"/broken", "gzip", fixtures::deflated(text, 31).replace(10, 4, "\xff\xff\xff\xff"), 1000,
       std::string(kBadEncodingText), true},
      {"/not-gzip", "gzip", text, 1000, std::string(kBadEncodingText), true},
      {"/brotli", "br", "\x1b\x03", 1000, std::string(kBadEncodingText), true},
  };
  LocalHttpServer server;
  for (const auto& c : cases) {
    // Holding the case by reference is sound because `cases` is declared before `server` and so
    // outlives it and its handlers.
    server.handle(c.path, [&c](const LocalHttpServer::Request&, LocalHttpServer::Response& r) {
      // An empty encoding means that no Content-Encoding header is sent at all, which differs from
      // sending "identity".
      if (!c.encoding.empty()) r.set(boost::beast::http::field::content_encoding, c.encoding);
      r.body() = c.body;
    });
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The limit is part of the settings, so each case needs a fetcher of its own.
    auto got = fetcher_with({.max_body = c.max}).get(server.url(c.path));
    if (c.fails) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, c.body_or_error);
    } else {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(got->body, c.body_or_error);
    }
  }
}

TEST(FetchContent, TheRequestAsksForWhatTheDecoderUndoes) {
  LocalHttpServer server;
  // Guards the two strings, which the handler writes and the test reads after the fetch.
  std::mutex mutex;
  std::string accept_encoding, user_agent;
  server.handle("/", [&](const LocalHttpServer::Request& request, LocalHttpServer::Response& r) {
    std::lock_guard lock(mutex);
    accept_encoding = request[boost::beast::http::field::accept_encoding];
    user_agent = request[boost::beast::http::field::user_agent];
    r.body() = "ok";
  });
  auto got = fetcher_with({.user_agent = "tester/1"}).get(server.url("/"));
  ASSERT_TRUE(got) << got.error().text;
  std::lock_guard lock(mutex);
  // "br" is not offered, in keeping with the table above, where a brotli body fails as badly
  // encoded.
  EXPECT_EQ(accept_encoding, "gzip, deflate");
  EXPECT_EQ(user_agent, "tester/1");
}

TEST(FetchFailures, EachFailureInCurlsWords) {
  LocalHttpServer server;
  server.serve("/log", "<rss/>");
  server.serve("/error-page", "<html>Internal Server Error</html>", 500, "text/html");
  RawServer garbage("garbage\r\n\r\n");
  RawServer bad_status("HTTP/1.1 abc OK\r\nContent-Length: 0\r\n\r\n");
  const auto closed = std::to_string(fixtures::closed_port());
  const struct {
    const char* name;
    std::string url;
    // Set only where the local server itself has to misbehave; the other failures come from the
    // URL or from a raw server.
    std::optional<LocalHttpServer::Failure> failure;
    std::string text;
  } cases[] = {
      {"refused", "http://127.0.0.1:" + closed + "/log", std::nullopt, "Couldn't connect to server"},
      {"unknown host", "http://nowhere.test/log", std::nullopt, "Couldn't resolve host name"},
      {"another scheme", "file:///etc/hostname", std::nullopt, "Unsupported protocol"},
      {"no host", "http:///log", std::nullopt, "URL using bad/illegal format or missing URL"},
      {"hung up unanswered", server.url("/log"), LocalHttpServer::Failure::kHangUp,
       "Server returned nothing (no headers, no data)"},
      {"reset unanswered", server.url("/log"), LocalHttpServer::Failure::kReset,
       "Failure when receiving data from the peer"},
      {"cut short", server.url("/log"), LocalHttpServer::Failure::kPartialAnswer, "Transferred a partial file"},
      {"not HTTP", garbage.url(), std::nullopt, "Weird server reply"},
      {"a bad status line", bad_status.url(), std::nullopt, "Weird server reply"},
  };
  fixtures::LoopFetcher fetcher = fetcher_with();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Armed right before the fetch, so that the failure falls on this case's request and on no
    // other.
    if (c.failure) server.fail_next(1, *c.failure);
    auto got = fetcher.get(c.url);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.text);
  }
  // The body is read whatever the status.
  auto page = fetcher.get(server.url("/error-page"));
  // An error status is still a successful fetch: callers have to look at `status` themselves.
  ASSERT_TRUE(page) << page.error().text;
  EXPECT_EQ(page->status, 500);
  EXPECT_EQ(page->body, "<html>Internal Server Error</html>");
}

TEST(FetchProxy, PlainHttpGoesThroughTheProxyInAbsoluteForm) {
  LocalHttpServer proxy;
  std::mutex mutex;
  std::vector<std::string> seen;  // each request's target and Host header
  proxy.handle_prefix("http://", [&](const LocalHttpServer::Request& request, LocalHttpServer::Response& r) {
    std::lock_guard lock(mutex);
    seen.push_back(std::string(request.target()) + " " + std::string(request[boost::beast::http::field::host]));
    // The location has no host, so the fetcher must resolve it against feeds.test and not against
    // the proxy's address, and then send the second request through the proxy too.
    if (request.target() == "http://feeds.test/old") {
      r.result(302);
      r.set(boost::beast::http::field::location, "/hg/log");
      return;
    }
    r.body() = "proxied";
  });
  // With and without the scheme, as curl takes both.
  for (const std::string& address : {proxy.url(""), "127.0.0.1:" + std::to_string(proxy.port())}) {
    SCOPED_TRACE(address);
    seen.clear();
    auto got = fetcher_with({.proxies = {.http = address}}).get("http://feeds.test/old");
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->body, "proxied");
    std::lock_guard lock(mutex);
    // Two entries in this order show that both hops reached the proxy, each with the origin's name
    // in its Host header.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"http://feeds.test/old feeds.test", "http://feeds.test/hg/log feeds.test"}));
  }
}

TEST(FetchProxy, HttpsGoesThroughAConnectTunnel) {
  fixtures::TempDir dir;
  const std::string pem = (dir.path() / "ca.pem").string();
  fixtures::ThrowAwayCertificate certificate(pem);
  ::setenv("SSL_CERT_FILE", pem.c_str(), 1);  // read when the fetcher makes its TLS context
  fixtures::LocalTlsServer server(certificate);
  const std::string authority = server.url().substr(8, server.url().size() - 9);  // 127.0.0.1:PORT
  {
    ConnectProxy tunnel;
    auto got = fetcher_with({.proxies = {.https = tunnel.address()}}).get(server.url());
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->body, "hi");
    // Comparing the whole list also shows that one CONNECT was enough and that it named the port.
    EXPECT_EQ(tunnel.request_lines(), std::vector<std::string>{"CONNECT " + authority + " HTTP/1.1"});
  }
  {
    ConnectProxy refusing(true);
    auto got = fetcher_with({.proxies = {.https = refusing.address()}}).get(server.url());
    ASSERT_FALSE(got);
    // The proxy's 403 is not handed out as the answer of the site: the fetch fails and the caller
    // sees no status.
    EXPECT_EQ(got.error().text, "Failure when receiving data from the peer");
  }
  // Direct, under a name the certificate does not hold.
  auto wrong_name = fetcher_with().get(server.url("localhost"));
  ASSERT_FALSE(wrong_name);
  EXPECT_EQ(wrong_name.error().text, "SSL peer certificate or SSH remote key was not OK");
  ::unsetenv("SSL_CERT_FILE");
}

TEST(FetchProxy, NoProxyGoesDirectAndABrokenProxyFailsTheFetch) {
  LocalHttpServer server;
  server.serve("/log", "direct");
  // Nothing listens on this port, so a fetch that goes through this proxy can't succeed, and the
  // body "direct" proves that it was bypassed.
  const std::string refusing = "http://127.0.0.1:" + std::to_string(fixtures::closed_port());
  const struct {
    const char* name;
    ProxySettings proxies;
    std::string body_or_error;
    bool fails;
  } cases[] = {
      {"the host named", {.http = refusing, .no_proxy = "localhost, 127.0.0.1"}, "direct", false},
      {"every host", {.http = refusing, .no_proxy = "*"}, "direct", false},
      {"another host", {.http = refusing, .no_proxy = "example.com"}, "Couldn't connect to server", true},
      {"a proxy nobody finds", {.http = "http://nowhere.test:3128"}, "Couldn't resolve proxy name", true},
      {"a proxy of another kind", {.http = "socks5://127.0.0.1:1080"}, "Couldn't connect to server", true},
      {"https's proxy for http", {.https = refusing}, "direct", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = fetcher_with({.proxies = c.proxies}).get(server.url("/log"));
    if (c.fails) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, c.body_or_error);
    } else {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(got->body, c.body_or_error);
    }
  }
}

}  // namespace
}  // namespace http
