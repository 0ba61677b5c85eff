#include "http/gate.hpp"

#include <utility>

#include "base/as_values.hpp"

namespace http {

namespace asio = boost::asio;

GatedTransport::GatedTransport(std::unique_ptr<HttpTransport> inner, asio::any_io_executor loop)
    : inner_(std::move(inner)), loop_(std::move(loop)) {}

asio::awaitable<base::Result<HttpResponse>> GatedTransport::perform(const HttpRequest& request) {
  if (closed_) {
    // Held for good: the answer to this caller comes from the next image, which runs the caller's
    // command again. Woken only if the loop cancels its timers on the way down.
    asio::steady_timer held(loop_, asio::steady_timer::time_point::max());
    auto [ignored] = co_await held.async_wait(base::kAsValues);
    (void)ignored;
    co_return base::fail("request held for a reload");
  }
  ++under_way_;
  // Counted down however the request ends, an exception included.
  struct Done {
    GatedTransport& gate;
    ~Done() { gate.one_done(); }
  } done{*this};
  base::Result<HttpResponse> response = co_await inner_->perform(request);
  co_return response;
}

void GatedTransport::close() {
  closed_ = true;
  if (under_way_ == 0 && drain_waiter_ != nullptr) drain_waiter_->cancel();
}

void GatedTransport::one_done() {
  --under_way_;
  if (under_way_ == 0 && drain_waiter_ != nullptr) drain_waiter_->cancel();
}

asio::awaitable<void> GatedTransport::drained() {
  if (!closed_ || under_way_ > 0) {
    asio::steady_timer wait(loop_, asio::steady_timer::time_point::max());
    drain_waiter_ = &wait;
    while (!closed_ || under_way_ > 0) {
      auto [ignored] = co_await wait.async_wait(base::kAsValues);
      (void)ignored;
      wait.expires_at(asio::steady_timer::time_point::max());
    }
    drain_waiter_ = nullptr;
  }
}

}  // namespace http
