// The real HttpTransport: libcurl's multi interface, driven by one I/O thread of the transport's
// own. A caller hands its request over and sleeps until the answer is in (for now even when it
// awaits perform() on the session's loop, which that blocks); the I/O thread runs
// every transfer at once over a small, bounded set of kept-alive connections (multiplexed over
// HTTP/2 where the server offers it, as Discord does), so a burst of requests reuses
// connections instead of opening one each.
//
// Threads: the I/O thread starts with the first request and ends with the transport; it alone
// touches the multi handle, the easy handles and the share handle. Lock: `mutex_` guards the
// hand-over queue and the stop flag, held only to add to or swap the queue.

#include "discord/rest/curl_transport.hpp"

#include <curl/curl.h>
#include <pthread.h>

#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/signal_once.hpp"
#include "discord/rest/http.hpp"
#include "discord/rest/http_reason.hpp"

namespace discord {

namespace {

constexpr long kTimeoutSeconds = 20;
// Connections kept to one host at most; further transfers wait inside curl for a free one (or
// share one, over HTTP/2). The connection cache holds as many, so none is closed for want of room.
constexpr std::size_t kMaxConnections = 8;
// Transfers run at once over HTTP/2, where one connection carries many.
constexpr std::size_t kMaxMultiplexed = 64;
// Easy handles kept for reuse; each keeps its buffers.
constexpr std::size_t kMaxIdleHandles = 16;
// How long the I/O thread sleeps when nothing happens; any hand-over wakes it at once.
constexpr int kIdlePollMs = 10'000;

// Owns one libcurl object and frees it with `free`.
template <auto free>
struct CurlFree {
  template <class Handle>
  void operator()(Handle* handle) const {
    free(handle);
  }
};
using Easy = std::unique_ptr<CURL, CurlFree<curl_easy_cleanup>>;
using Multi = std::unique_ptr<CURLM, CurlFree<curl_multi_cleanup>>;
using Share = std::unique_ptr<CURLSH, CurlFree<curl_share_cleanup>>;
using Slist = std::unique_ptr<curl_slist, CurlFree<curl_slist_free_all>>;

std::string_view trim_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// What the callbacks collect during one transfer.
struct Collected {
  HttpResponse response;
  std::string reason;
};

// "HTTP/1.1 401 Unauthorized" starts a new answer (after a 100 Continue, say): forget the earlier one.
void take_status_line(std::string_view line, Collected& out) {
  out.response.headers.clear();
  out.reason.clear();
  auto space = line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view rest = line.substr(space + 1);
  auto code_end = rest.find(' ');
  if (code_end != std::string_view::npos) out.reason = trim_line(rest.substr(code_end + 1));
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& out = *static_cast<Collected*>(user);
  std::string_view line = trim_line(std::string_view(data, size * count));
  if (line.starts_with("HTTP/")) {
    take_status_line(line, out);
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    out.response.headers.emplace_back(std::string(trim_line(line.substr(0, colon))),
                                      std::string(trim_line(line.substr(colon + 1))));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& body = *static_cast<std::string*>(user);
  // Taking less than offered makes libcurl end the transfer with CURLE_WRITE_ERROR.
  if (size * count > kMaxResponseBody - body.size()) return 0;
  body.append(data, size * count);
  return size * count;
}

// One request from hand-over to answer. Lives on the calling thread's stack, which sleeps on
// `done` meanwhile; from hand-over until `done` only the I/O thread touches the rest.
struct Transfer {
  explicit Transfer(const HttpRequest& request) : request(request) {}

  const HttpRequest& request;
  Collected collected;
  Slist headers;
  char error_text[CURL_ERROR_SIZE] = {};
  Easy easy;
  base::Result<HttpResponse> result = base::fail("curl: transfer not run");
  base::SignalOnce done;
};

// Sets `easy` up for `transfer`. False when curl is out of memory.
bool set_up(CURL* easy, CURLSH* share, Transfer& transfer) {
  const HttpRequest& request = transfer.request;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(transfer.headers.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)transfer.headers.release();
    transfer.headers.reset(grown);
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  curl_slist* grown = curl_slist_append(transfer.headers.get(), "Expect:");
  if (grown == nullptr) return false;
  (void)transfer.headers.release();
  transfer.headers.reset(grown);

  curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, kTimeoutSeconds);
  // Rather wait for a connection that can multiplex than open one more.
  curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error_text);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer.collected);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer.collected.response.body);
  // A reused handle still holds the method of its last transfer: set it every time.
  const bool custom = request.method != "GET" && request.method != "POST";
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, custom ? request.method.c_str() : nullptr);
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  }
  return true;
}

// The answer of a finished transfer, or the HTTP layer's error text.
base::Result<HttpResponse> outcome(CURL* easy, CURLcode code, Transfer& transfer) {
  if (code == CURLE_WRITE_ERROR) return base::fail(response_too_large_text());  // only on_body refuses
  if (code != CURLE_OK) {
    std::string text = transfer.error_text[0] != '\0' ? std::string(transfer.error_text)
                                                      : std::string(curl_easy_strerror(code));
    return base::fail(std::move(text));
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  HttpResponse response = std::move(transfer.collected.response);
  response.status = static_cast<int>(status);
  // HTTP/2 carries no reason phrase: use the standard one for the code.
  std::string_view reason = transfer.collected.reason.empty() ? http_reason_phrase(response.status)
                                                               : std::string_view(transfer.collected.reason);
  response.status_line = std::to_string(response.status);
  if (!reason.empty()) response.status_line.append(" ").append(reason);
  return response;
}

class CurlTransport final : public HttpTransport {
 public:
  CurlTransport() : multi_(curl_multi_init()), share_(curl_share_init()) {
    if (multi_) {
      curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
      const long connections = static_cast<long>(kMaxConnections);
      curl_multi_setopt(multi_.get(), CURLMOPT_MAX_HOST_CONNECTIONS, connections);
      curl_multi_setopt(multi_.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, connections);
      curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, connections);
    }
    // New connections resume earlier TLS sessions; only the I/O thread uses the share, so it
    // needs no lock.
    if (share_) curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  ~CurlTransport() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    if (io_thread_.joinable()) {
      curl_multi_wakeup(multi_.get());
      io_thread_.join();
    }
  }

  // Transitional: blocks the awaiting loop until the transfer is done. The loop's own transport
  // replaces this one.
  boost::asio::awaitable<base::Result<HttpResponse>> perform(HttpRequest request) override {
    co_return perform_blocking(request);
  }

 private:
  base::Result<HttpResponse> perform_blocking(const HttpRequest& request) {
    if (!multi_ || !share_) return base::fail("curl: cannot make a handle");
    Transfer transfer(request);
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return base::fail("curl: transport closed");
      if (!io_thread_.joinable()) {
        io_thread_ = std::thread([this] {
          pthread_setname_np(pthread_self(), "rest-io");
          run();
        });
      }
      submitted_.push_back(&transfer);
      wake = std::exchange(io_sleeping_, false);
    }
    // A busy I/O thread looks at the queue before it sleeps again: only a sleeping one needs waking.
    if (wake) curl_multi_wakeup(multi_.get());
    transfer.done.wait();
    return std::move(transfer.result);
  }

  void run() {
    std::vector<Transfer*> batch;
    for (;;) {
      bool stopping = false;
      {
        std::lock_guard lock(mutex_);
        batch.swap(submitted_);
        stopping = stopping_;
      }
      queued_.insert(queued_.end(), batch.begin(), batch.end());
      batch.clear();
      if (stopping) break;

      while (!queued_.empty() && active_.size() < in_flight_limit_) {
        Transfer* next = queued_.front();
        queued_.pop_front();
        start(*next);
      }
      int running = 0;
      curl_multi_perform(multi_.get(), &running);
      bool finished_any = false;
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        long version = 0;
        curl_easy_getinfo(message->easy_handle, CURLINFO_HTTP_VERSION, &version);
        if (version >= CURL_HTTP_VERSION_2_0) in_flight_limit_ = kMaxMultiplexed;
        CURLcode code = message->data.result;
        finish(*transfer, outcome(message->easy_handle, code, *transfer));
        finished_any = true;
      }
      // Room for queued transfers: start them before sleeping.
      if (finished_any && !queued_.empty()) continue;
      {
        std::lock_guard lock(mutex_);
        if (!submitted_.empty() || stopping_) continue;
        io_sleeping_ = true;
      }
      curl_multi_poll(multi_.get(), nullptr, 0, kIdlePollMs, nullptr);
      std::lock_guard lock(mutex_);
      io_sleeping_ = false;
    }
    // Closing with transfers under way: each one's caller gets an error.
    while (!active_.empty()) finish(*active_.back(), base::fail("curl: transport closed"));
    for (Transfer* transfer : queued_) finish(*transfer, base::fail("curl: transport closed"));
    queued_.clear();
  }

  // Adds `transfer` to the multi handle, or finishes it with an error when that cannot be done.
  void start(Transfer& transfer) {
    Easy easy = take_idle();
    if (!easy) easy.reset(curl_easy_init());
    if (!easy) {
      finish(transfer, base::fail("curl: cannot make a handle"));
      return;
    }
    if (!set_up(easy.get(), share_.get(), transfer)) {
      finish(transfer, base::fail("curl: out of memory"));
      return;
    }
    if (curl_multi_add_handle(multi_.get(), easy.get()) != CURLM_OK) {
      finish(transfer, base::fail("curl: cannot start the transfer"));
      return;
    }
    transfer.easy = std::move(easy);
    active_.push_back(&transfer);
  }

  // Hands the outcome to the waiting caller and keeps the easy handle for later transfers.
  void finish(Transfer& transfer, base::Result<HttpResponse> result) {
    Easy easy = std::move(transfer.easy);
    if (easy) {
      curl_multi_remove_handle(multi_.get(), easy.get());
      std::erase(active_, &transfer);
      // Kept as it is (set_up sets every option a transfer uses); the connections belong to
      // the multi handle.
      if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(easy));
    }
    transfer.result = std::move(result);
    transfer.done.notify();  // the transfer may be gone from here on
  }

  Easy take_idle() {
    if (idle_.empty()) return nullptr;
    Easy easy = std::move(idle_.back());
    idle_.pop_back();
    return easy;
  }

  const Multi multi_;
  const Share share_;
  // I/O thread only:
  std::vector<Easy> idle_;
  std::vector<Transfer*> active_;  // added to the multi handle, not finished
  // Handed over, waiting for room: curl is given only as many transfers as it can run at once,
  // since every one it holds costs it work on each turn.
  std::deque<Transfer*> queued_;
  std::size_t in_flight_limit_ = kMaxConnections;  // raised once the server speaks HTTP/2

  // Guards `submitted_`, `stopping_`, `io_sleeping_` and starting `io_thread_`.
  std::mutex mutex_;
  std::vector<Transfer*> submitted_;  // handed over, not yet started
  bool stopping_ = false;
  bool io_sleeping_ = false;  // the I/O thread is in (or about to enter) curl_multi_poll
  std::thread io_thread_;
};

}  // namespace

std::unique_ptr<HttpTransport> make_curl_transport() {
  static std::once_flag initialized;
  std::call_once(initialized, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_unique<CurlTransport>();
}

}  // namespace discord
