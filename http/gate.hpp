#pragma once
// GatedTransport: an HttpTransport in front of another, with a gate that a reload closes. While
// open it passes every request on and counts those under way; once closed, a request that has
// not started yet is held where it is, suspended, for good (the process is about to re-execute,
// and whoever waits for that request is handed to the next image), while those already under
// way finish as usual. drained() tells when none is under way any more.
//
// Why a request is either held whole or sent whole: a request the gate let through may have
// been carried out by the server, so its caller must see its answer; one it held never left the
// process, so its caller may be run again elsewhere without anything happening twice.
//
// Executor: the loop of the wrapped transport (single-threaded); every member is touched from
// coroutines on it alone, so there is no lock. A held request waits on a timer of that loop that
// never expires; it goes when the loop is dropped.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/error.hpp"
#include "http/http.hpp"

namespace http {

class GatedTransport final : public HttpTransport {
 public:
  // Requests go on to `inner` while the gate is open; `loop` is the loop they are awaited on.
  GatedTransport(std::unique_ptr<HttpTransport> inner, boost::asio::any_io_executor loop);
  GatedTransport(const GatedTransport&) = delete;
  GatedTransport& operator=(const GatedTransport&) = delete;

  boost::asio::awaitable<base::Result<HttpResponse>> perform(const HttpRequest& request) override;

  // From now on no request starts; it cannot be opened again.
  void close();
  bool closed() const { return closed_; }
  // Requests let through whose answer (or failure) has not come back yet.
  int under_way() const { return under_way_; }
  // Completes once the gate is closed and no request is under way: at once when that holds. Each
  // request under way ends by itself (the transport's deadlines bound it). One waiter at a time.
  boost::asio::awaitable<void> drained();

 private:
  void one_done();

  std::unique_ptr<HttpTransport> inner_;
  boost::asio::any_io_executor loop_;
  bool closed_ = false;
  int under_way_ = 0;
  boost::asio::steady_timer* drain_waiter_ = nullptr;  // the waiting drained()'s timer, if any
};

}  // namespace http
