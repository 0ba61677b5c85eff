#include "http/http_connection.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <memory_resource>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http.hpp>

#include "http/connect.hpp"
#include "http/host_resolver.hpp"
#include "http/http_reason.hpp"
#include "http/tls_client_context.hpp"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// Discord's answer headers are a kilobyte or two; anything near this is not an API answer.
constexpr std::uint32_t kMaxResponseHeader = 64 * 1024;
// What one read asks the socket for: Beast reads at least 512 bytes, at most what the buffer
// holds free, and a usual answer (headers and a message record) is two or three times 512. At
// this size it comes in one system call.
constexpr std::size_t kReadBuffer = 4 * 1024;

long long milliseconds_since(SteadyTime start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

using Kind = base::ErrorKind;

bool is_timeout(const error_code& ec) { return ec == beast::error::timeout; }

// The peer ended the connection: a FIN, a reset, or (TLS) a close without close_notify.
bool is_peer_close(const error_code& ec) {
  return ec == asio::error::eof || ec == beast_http::error::end_of_stream || ec == asio::error::connection_reset ||
         ec == asio::ssl::error::stream_truncated || ec == asio::error::broken_pipe;
}

Kind write_kind(const error_code& ec) { return is_peer_close(ec) ? Kind::kPeerClosed : Kind::kOther; }

// The request as Beast writes it, whole in `out`, so that it goes out in one write: one sendmsg
// (one TLS record) instead of a write of each piece Beast's serializer hands out. Its fields are
// built in a block on the stack, not one heap allocation each; the body is not copied.
void serialize_request(beast::flat_buffer& out, const Origin& origin, const HttpRequest& request,
                       std::string_view target) {
  std::byte block[1024];
  std::pmr::monotonic_buffer_resource memory(block, sizeof block);
  using Fields = beast_http::basic_fields<std::pmr::polymorphic_allocator<char>>;
  using Body = beast_http::span_body<const char>;
  beast_http::request<Body, Fields> wire(std::piecewise_construct, std::make_tuple(),
                                         std::make_tuple(Fields::allocator_type(&memory)));
  wire.version(11);
  wire.method_string(request.method);
  wire.target(target);
  wire.set(beast_http::field::host, origin.host_header());
  for (const auto& [name, value] : request.headers) wire.insert(name, value);
  wire.body() = Body::value_type(request.body.data(), request.body.size());
  wire.prepare_payload();
  beast_http::serializer<true, Body, Fields> serializer(wire);
  out.clear();
  error_code ec;  // a span body cannot fail
  while (!ec && !serializer.is_done()) {
    serializer.next(ec, [&](error_code&, const auto& buffers) {
      const std::size_t size = beast::buffer_bytes(buffers);
      out.commit(asio::buffer_copy(out.prepare(size), buffers));
      serializer.consume(size);
    });
  }
}

// An answer read by Beast's parser straight into an HttpResponse: the status, the fields in
// their order with their names as received, the body, with no field container to copy them out
// of. What the parser accepts and refuses is Beast's, as with its own response parser.
class ResponseReader final : public beast_http::basic_parser<false> {
 public:
  ResponseReader() { response_.headers.reserve(kUsualFields); }

  HttpResponse take() { return std::move(response_); }

 private:
  static constexpr std::size_t kUsualFields = 24;

  void on_request_impl(beast_http::verb, beast::string_view, beast::string_view, int, error_code&) override {}
  void on_response_impl(int code, beast::string_view reason, int, error_code&) override {
    response_.status = code;
    response_.status_line = status_line(code, std::string_view(reason.data(), reason.size()));
  }
  void on_field_impl(beast_http::field, beast::string_view name, beast::string_view value, error_code&) override {
    response_.headers.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override {
    if (!length) return;
    if (*length > response_.body.max_size()) {
      ec = beast_http::error::buffer_overflow;
      return;
    }
    response_.body.reserve(static_cast<std::size_t>(*length));
  }
  std::size_t on_body_impl(beast::string_view body, error_code&) override {
    response_.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code&) override {
    response_.body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  HttpResponse response_;
};

// One request's answer, read off `stream`; the request goes out of `out`, the answer comes in
// through `in`, both the connection's, kept between requests.
template <class Stream>
asio::awaitable<Exchange> exchange_on(Stream& stream, beast::flat_buffer& out, beast::flat_buffer& buffer,
                                      const Origin& origin, const HttpRequest& request, std::string_view target,
                                      Deadline deadline) {
  Exchange result;
  serialize_request(out, origin, request, target);
  {
    auto [ec, written] = co_await asio::async_write(stream, out.data(), kAwait);
    if (ec) {
      result.failed_at = written == 0 ? FailedAt::kUnsent : FailedAt::kWrite;
      result.result = is_timeout(ec) ? base::fail(deadline.timed_out_text(0), Kind::kTimedOut)
                                     : base::fail("Send failure: " + ec.message(), write_kind(ec));
      co_return result;
    }
  }
  ResponseReader parser;
  parser.body_limit(kMaxResponseBody);
  parser.header_limit(kMaxResponseHeader);
  auto [ec, read] = co_await beast_http::async_read(stream, buffer, parser, kAwait);
  if (ec) {
    const bool nothing = read == 0 && buffer.size() == 0 && !parser.got_some();
    if (is_timeout(ec)) {
      result.failed_at = nothing ? FailedAt::kBeforeAnswer : FailedAt::kAnswer;
      result.result = base::fail(deadline.timed_out_text(read + buffer.size()), Kind::kTimedOut);
    } else if (ec == beast_http::error::body_limit) {
      result.failed_at = FailedAt::kAnswer;
      result.result = base::fail(response_too_large_text(), Kind::kTooLarge);
    } else if (nothing && is_peer_close(ec)) {
      result.failed_at = FailedAt::kBeforeAnswer;
      result.result = base::fail(ec == asio::error::connection_reset ? "Recv failure: " + ec.message()
                                                                     : std::string("Empty reply from server"),
                                 Kind::kPeerClosed);
    } else if (nothing) {
      result.failed_at = FailedAt::kBeforeAnswer;
      result.result = base::fail("Recv failure: " + ec.message());
    } else if (is_peer_close(ec) || ec == beast_http::error::partial_message) {
      result.failed_at = FailedAt::kAnswer;
      result.result = base::fail("Recv failure: " + ec.message(), Kind::kPeerClosed);
    } else {
      result.failed_at = FailedAt::kAnswer;
      result.result = base::fail("Invalid HTTP answer: " + ec.message(), Kind::kBadAnswer);
    }
    co_return result;
  }
  // Bytes past the answer would be read as the next one's: such a server gets no second request.
  result.reusable = parser.keep_alive() && buffer.size() == 0;
  result.result = parser.take();
  co_return result;
}

}  // namespace

std::string Deadline::timed_out_text(std::size_t bytes_received) const {
  return "Operation timed out after " + std::to_string(milliseconds_since(start)) + " milliseconds with " +
         std::to_string(bytes_received) + " bytes received";
}

HttpConnection::HttpConnection(asio::any_io_executor executor, const Origin& origin, HostResolver& resolver,
                               TlsClientContext* tls, TlsSessionSlot* slot)
    : executor_(std::move(executor)),
      origin_(origin),
      resolver_(resolver),
      tls_context_(tls),
      slot_(slot),
      lookup_wait_(executor_) {
  buffer_.reserve(kReadBuffer);
  if (origin_.tls) {
    tls_.emplace(executor_, tls_context_->context());
  } else {
    plain_.emplace(executor_);
  }
}

HttpConnection::~HttpConnection() = default;

beast::tcp_stream& HttpConnection::tcp() { return tls_ ? beast::get_lowest_layer(*tls_) : *plain_; }

asio::awaitable<base::Result<>> HttpConnection::open(Deadline deadline) {
  const ConnectTime time{.deadline = deadline.at};
  Connected connected;
  if (tls_) {
    connected = co_await connect(*tls_, origin_, resolver_, lookup_wait_, time, {}, slot_);
  } else {
    connected = co_await connect(*plain_, origin_, resolver_, lookup_wait_, time);
  }
  // close() cancels the look-up and the socket: whatever step was under way, the transport closed.
  if (closed_) co_return base::fail("transport closed", Kind::kClosed);
  if (!connected) {
    base::Error& error = connected.error().error;
    if (error.is(Kind::kTimedOut)) co_return base::fail(deadline.timed_out_text(0), Kind::kTimedOut);
    co_return std::unexpected(std::move(error));
  }
  opened_ = true;
  co_return base::Result<>{};
}

asio::awaitable<Exchange> HttpConnection::exchange(const HttpRequest& request, std::string_view target,
                                                   Deadline deadline) {
  tcp().expires_at(deadline.at);
  Exchange out;
  if (tls_) {
    out = co_await exchange_on(*tls_, write_buffer_, buffer_, origin_, request, target, deadline);
  } else {
    out = co_await exchange_on(*plain_, write_buffer_, buffer_, origin_, request, target, deadline);
  }
  if (!out.reusable) close();
  co_return out;
}

bool HttpConnection::fit_after_idle() {
  if (!opened_ || closed_) return false;
  char byte = 0;
  // Never waits: MSG_DONTWAIT, on a socket that Asio made non-blocking anyway.
  const ssize_t got = ::recv(tcp().socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  return false;  // the server's FIN (0), an error, or bytes nobody asked for (an alert, a stray answer)
}

void HttpConnection::close() {
  closed_ = true;
  lookup_wait_.cancel();
  error_code ignored;
  tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
  tcp().close();
}

}  // namespace http
