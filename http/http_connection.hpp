#pragma once
// One kept-alive HTTP/1.1 connection to one origin, plain TCP or TLS, carrying one request at a
// time (one write, then one read: no pipelining). Opened by the first request it carries; each
// step is bounded by that attempt's deadline and, when it fails, named in the error text.
//
// Executor: the transport's loop owns the connection; every call and every step runs there.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "base/error.hpp"
#include "http/http.hpp"
#include "http/request_target.hpp"

namespace http {

class HostResolver;
class TlsClientContext;
class TlsSessionSlot;

using SteadyTime = std::chrono::steady_clock::time_point;

// When one attempt at a request began (it had its connection, or began opening one), and the
// end of its time: every step of the attempt counts from its start.
struct Deadline {
  SteadyTime start;
  SteadyTime at;

  // "Operation timed out after 20001 milliseconds with 0 bytes received"
  std::string timed_out_text(std::size_t bytes_received) const;
};

// How far one request on a connection got before it failed, for the choice of sending it again;
// the error's kind says how it failed (a time-out, the peer hanging up).
enum class FailedAt {
  kNothing,       // answered
  kUnsent,        // the write failed with no byte of the request accepted
  kWrite,         // the write failed after part of the request got out
  kBeforeAnswer,  // the read failed with no byte of an answer
  kAnswer,        // a bad, cut or oversized answer
};

struct Exchange {
  base::Result<HttpResponse> result = base::fail("not run");
  FailedAt failed_at = FailedAt::kNothing;
  bool reusable = false;  // answered whole, and the server keeps the connection open
};

class HttpConnection {
 public:
  // `resolver`, and `tls` and `slot` (TLS origins only), must outlive the connection.
  HttpConnection(boost::asio::any_io_executor executor, const Origin& origin, HostResolver& resolver,
                 TlsClientContext* tls, TlsSessionSlot* slot);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool is_open() const { return opened_; }

  // Connects through http::connect (connect.hpp), for TLS offering the origin's last session.
  // Errors: connect()'s, but the time-out text for a step that ran out of the attempt's time and
  // "transport closed" (kClosed) once close() was called.
  boost::asio::awaitable<base::Result<>> open(Deadline deadline);

  // Sends `request` (to `target` on this origin) and reads its answer, up to kMaxResponseBody
  // of body. Errors: "Send failure: <reason>", "Empty reply from server", "Recv failure:
  // <reason>", "Invalid HTTP answer: <reason>", response_too_large_text(), the time-out text.
  boost::asio::awaitable<Exchange> exchange(const HttpRequest& request, std::string_view target, Deadline deadline);

  // Whether a connection that sat idle may carry another request: the server has neither
  // closed it nor sent anything since the last answer. A system call, no waiting.
  bool fit_after_idle();
  SteadyTime idle_since() const { return idle_since_; }
  void mark_idle(SteadyTime now) { idle_since_ = now; }

  // Closes the socket: a step under way ends with an error (the wait for a look-up too).
  void close();

 private:
  boost::beast::tcp_stream& tcp();

  boost::asio::any_io_executor executor_;
  const Origin& origin_;  // the pool's, which outlives its connections
  HostResolver& resolver_;
  TlsClientContext* tls_context_;
  TlsSessionSlot* slot_;
  std::optional<boost::beast::tcp_stream> plain_;
  std::optional<boost::beast::ssl_stream<boost::beast::tcp_stream>> tls_;
  boost::beast::flat_buffer write_buffer_;  // the request being written
  boost::beast::flat_buffer buffer_;        // the answer being read
  // The wait for the host's look-up, which close() cancels; the look-up itself goes on for
  // whoever else waits for it.
  boost::asio::steady_timer lookup_wait_;
  bool opened_ = false;
  bool closed_ = false;
  SteadyTime idle_since_{};
};

}  // namespace http
