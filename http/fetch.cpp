#include "http/fetch.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "base/as_values.hpp"
#include "http/connect.hpp"
#include "http/content_decoding.hpp"
#include "http/http_reason.hpp"
#include "http/redirect.hpp"
#include "http/request_target.hpp"
#include "http/tls_client_context.hpp"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = beast::http;
using boost::system::error_code;

namespace {

// Each awaited operation gives a tuple that starts with its error_code, so failures are tested
// here and not caught.
constexpr auto kAwait = base::kAsValues;
// curl's own bound on an answer's header.
constexpr std::uint32_t kMaxHeader = 100 * 1024;
// The body is read this much at a time, and decoded piece by piece.
constexpr std::size_t kPiece = 16 * 1024;

constexpr std::string_view kUnsupported = "Unsupported protocol";
constexpr std::string_view kCouldntResolveHost = "Couldn't resolve host name";
constexpr std::string_view kCouldntResolveProxy = "Couldn't resolve proxy name";
constexpr std::string_view kCouldntConnect = "Couldn't connect to server";
constexpr std::string_view kSslConnect = "SSL connect error";
constexpr std::string_view kPeerNotOk = "SSL peer certificate or SSH remote key was not OK";
constexpr std::string_view kSendError = "Failed sending data to the peer";
constexpr std::string_view kGotNothing = "Server returned nothing (no headers, no data)";
constexpr std::string_view kWeirdReply = "Weird server reply";
constexpr std::string_view kRecvError = "Failure when receiving data from the peer";
constexpr std::string_view kPartialFile = "Transferred a partial file";
constexpr std::string_view kTooManyRedirects = "Number of redirects hit maximum amount";
constexpr std::string_view kBadUrl = "URL using bad/illegal format or missing URL";

std::unexpected<base::Error> failed(std::string_view text, base::ErrorKind kind = base::ErrorKind::kOther) {
  return base::fail(std::string(text), kind);
}

// The peer closed cleanly: a FIN, or over TLS a close without close_notify.
bool is_close(const error_code& ec) {
  return ec == asio::error::eof || ec == beast_http::error::end_of_stream || ec == asio::ssl::error::stream_truncated;
}

// A failure of the parser itself: the bytes are not an HTTP answer.
bool is_malformed(const error_code& ec) {
  // Beast's category is taken from one of its own codes. The three codes left out tell of an ended
  // stream or a full buffer, not of bad bytes. A header over kMaxHeader does count as malformed.
  return ec.category() == error_code(beast_http::error::end_of_stream).category() &&
         ec != beast_http::error::end_of_stream && ec != beast_http::error::partial_message &&
         ec != beast_http::error::need_buffer;
}

// curl's words for a connection that could not be made, by the step that failed and its kind.
std::string_view curl_words(const ConnectFailure& failure, bool proxied) {
  using Kind = base::ErrorKind;
  const base::Error& error = failure.error;
  switch (failure.step) {
    case ConnectStep::kLookUp: return proxied ? kCouldntResolveProxy : kCouldntResolveHost;
    case ConnectStep::kConnect: return kCouldntConnect;
    case ConnectStep::kTunnel:
      // A refused tunnel reads as a failed receive, as curl has it.
      if (error.is(Kind::kPeerClosed)) return kGotNothing;
      return error.is(Kind::kOther) ? kSendError : kRecvError;
    case ConnectStep::kTls: return error.is(Kind::kUntrusted) ? kPeerNotOk : kSslConnect;
  }
  return kSslConnect;
}

// What one request gave: the answer, and where it sends the next request when it is a redirect.
struct Hop {
  HttpResponse response;
  // Set only for a redirect status with a non-empty Location. The response's body is then left
  // empty.
  std::optional<std::string> location;
};

// Where one request connects, and what it writes on its request line.
struct Route {
  // Refers to the caller's RequestTarget, which must outlive the route.
  const Origin& origin;
  std::optional<Origin> proxy;
  std::string target;
};

// The request, its answer's header and (unless it is a redirect) its body, read on `stream`
// piece by piece through the answer's decoder.
template <class Stream>
asio::awaitable<base::Result<Hop>> exchange(Stream& stream, const Route& route, const FetchSettings& settings) {
  {
    beast_http::request<beast_http::empty_body> request(beast_http::verb::get, route.target, 11);
    request.set(beast_http::field::host, route.origin.host_header());
    if (!settings.user_agent.empty()) request.set(beast_http::field::user_agent, settings.user_agent);
    request.set(beast_http::field::accept, "*/*");
    request.set(beast_http::field::accept_encoding, kAcceptedEncodings);
    auto [ec, written] = co_await beast_http::async_write(stream, request, kAwait);
    if (ec) co_return failed(kSendError);
  }
  beast::flat_buffer buffer;
  beast_http::response_parser<beast_http::buffer_body> parser;
  parser.header_limit(kMaxHeader);
  parser.body_limit(boost::none);  // the bound is on the decoded body, below
  {
    auto [ec, read] = co_await beast_http::async_read_header(stream, buffer, parser, kAwait);
    if (ec) {
      if (is_close(ec) && read == 0 && buffer.size() == 0 && !parser.got_some()) co_return failed(kGotNothing);
      if (is_malformed(ec) || ec == beast_http::error::partial_message) co_return failed(kWeirdReply);
      co_return failed(kRecvError);
    }
  }
  Hop hop;
  const auto& header = parser.get();
  hop.response.status = static_cast<int>(header.result_int());
  hop.response.status_line = status_line(hop.response.status, header.reason());
  for (const auto& field : header) hop.response.headers.emplace_back(field.name_string(), field.value());
  if (is_redirect(hop.response.status)) {
    if (auto location = hop.response.header("Location"); location && !location->empty()) {
      hop.location = std::string(*location);
      co_return hop;  // its body is of no use
    }
  }

  auto decoder = ContentDecoder::for_encoding(hop.response.header("Content-Encoding").value_or(""));
  if (!decoder) co_return std::unexpected(decoder.error());
  std::array<char, kPiece> piece;
  while (!parser.is_done()) {
    parser.get().body().data = piece.data();
    parser.get().body().size = piece.size();
    auto [ec, read] = co_await beast_http::async_read(stream, buffer, parser, kAwait);
    if (ec == beast_http::error::need_buffer) ec = {};
    const std::size_t got = piece.size() - parser.get().body().size;
    switch (decoder->feed(std::string_view(piece.data(), got), hop.response.body, settings.max_body)) {
      case ContentDecoder::Fed::kOk: break;
      case ContentDecoder::Fed::kTooLarge:
        co_return base::fail(body_too_large_text(settings.max_body), base::ErrorKind::kTooLarge);
      case ContentDecoder::Fed::kBroken: co_return failed(kBadEncodingText);
    }
    if (ec) co_return failed(ec == beast_http::error::partial_message || is_close(ec) ? kPartialFile : kRecvError);
  }
  co_return hop;
}

}  // namespace

std::string body_too_large_text(std::size_t max_body) {
  return "response body too large (over " + std::to_string(max_body) + " bytes)";
}

Fetcher::Fetcher(asio::any_io_executor executor, HttpClientShared shared, FetchSettings settings)
    : executor_(std::move(executor)), shared_(std::move(shared)), settings_(std::move(settings)) {}

namespace {

// One request to `target`, on a connection of its own: through the proxy when there is one.
asio::awaitable<base::Result<Hop>> request_once(const asio::any_io_executor& executor, const HttpClientShared& shared,
                                                const FetchSettings& settings, const RequestTarget& target) {
  const Origin& origin = target.origin;
  auto proxy = proxy_for(settings.proxies, origin);
  if (!proxy) co_return std::unexpected(proxy.error());
  Route route{.origin = origin, .proxy = std::move(*proxy), .target = target.target};
  // Plain http through a proxy names the whole address on its request line.
  if (route.proxy && !origin.tls) route.target = "http://" + origin.host_header() + target.target;
  const Origin& peer = route.proxy ? *route.proxy : origin;

  asio::steady_timer lookup_wait(executor);
  if (!origin.tls) {
    beast::tcp_stream stream(executor);
    Connected connected = co_await connect(stream, peer, *shared.resolver, lookup_wait, {});
    if (!connected)
      co_return failed(curl_words(connected.error(), route.proxy.has_value()), connected.error().error.kind);
    co_return co_await exchange(stream, route, settings);
  }
  if (!shared.tls) co_return failed(kSslConnect);
  beast::ssl_stream<beast::tcp_stream> stream(executor, (*shared.tls)->context());
  const ConnectVia via{.proxy = route.proxy ? &*route.proxy : nullptr, .user_agent = settings.user_agent};
  Connected connected = co_await connect(stream, origin, *shared.resolver, lookup_wait, {}, via);
  if (!connected)
    co_return failed(curl_words(connected.error(), route.proxy.has_value()), connected.error().error.kind);
  co_return co_await exchange(stream, route, settings);
}

// The address's parts, or curl's words for why it has none: another scheme, or no address.
base::Result<RequestTarget> parse_target(const std::string& url) {
  if (auto parsed = parse_request_target(url)) return parsed;
  const auto colon = url.find(':');
  // Without a colon the scheme is empty, which counts as a bad URL. An address refused above that
  // starts with "ftp:" is unsupported, one that starts with "http:" is bad.
  const std::string_view scheme = std::string_view(url).substr(0, colon == std::string::npos ? 0 : colon);
  const bool web = scheme == "http" || scheme == "https";
  return failed(web || scheme.empty() ? kBadUrl : kUnsupported);
}

}  // namespace

asio::awaitable<base::Result<HttpResponse>> Fetcher::get(std::string url) {
  for (int redirects = 0;; ++redirects) {
    auto target = parse_target(url);
    if (!target) co_return std::unexpected(target.error());
    auto hop = co_await request_once(executor_, shared_, settings_, *target);
    if (!hop) co_return std::unexpected(hop.error());
    // The response is a member of `hop`, so without the move it would be copied, body included.
    if (!hop->location) co_return std::move(hop->response);
    // Tested after the location, so with a maximum of 10 the eleventh request may still give the
    // final answer, and only an eleventh redirect fails. With 0 the first redirect fails.
    if (redirects == settings_.max_redirects) co_return failed(kTooManyRedirects);
    auto next = redirect_target(url, *hop->location);
    if (!next) co_return std::unexpected(next.error());
    // The new address goes through the whole loop again, so its proxy and its use of TLS are
    // chosen afresh.
    url = std::move(*next);
  }
}

}  // namespace http
