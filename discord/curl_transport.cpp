// The real HttpTransport: libcurl easy handles, kept in a small pool so their connections (and
// TLS sessions) outlive the short-lived threads that send most requests.

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <vector>

#include "discord/http.hpp"
#include "discord/http_reason.hpp"

namespace discord {

namespace {

constexpr long kTimeoutSeconds = 20;
constexpr std::size_t kMaxIdleHandles = 4;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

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

class CurlTransport final : public HttpTransport {
 public:
  ~CurlTransport() override = default;

  base::Result<HttpResponse> perform(const HttpRequest& request) override {
    Easy easy = borrow();
    if (!easy) return base::fail("curl: cannot make a handle");
    auto result = run(easy.get(), request);
    give_back(std::move(easy));
    return result;
  }

 private:
  Easy borrow() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        Easy easy = std::move(idle_.back());
        idle_.pop_back();
        return easy;
      }
    }
    return Easy(curl_easy_init());
  }

  void give_back(Easy easy) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(easy));
  }

  static base::Result<HttpResponse> run(CURL* easy, const HttpRequest& request) {
    // Reset keeps the handle's live connections and TLS session cache.
    curl_easy_reset(easy);
    char error_text[CURL_ERROR_SIZE] = {};
    Collected collected;

    Slist headers;
    for (const auto& [name, value] : request.headers) {
      std::string line = name + ": " + value;
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      if (grown == nullptr) return base::fail("curl: out of memory");
      (void)headers.release();
      headers.reset(grown);
    }
    // No "Expect: 100-continue" round trip before larger bodies.
    if (curl_slist* grown = curl_slist_append(headers.get(), "Expect:")) {
      (void)headers.release();
      headers.reset(grown);
    }

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &collected);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &collected.response.body);
    if (request.method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }

    CURLcode code = curl_easy_perform(easy);
    // The handle outlives this call in the pool: let go of everything local to it.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    if (code == CURLE_WRITE_ERROR) return base::fail(response_too_large_text());  // only on_body refuses
    if (code != CURLE_OK) {
      std::string text = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
      return base::fail(std::move(text));
    }

    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    HttpResponse response = std::move(collected.response);
    response.status = static_cast<int>(status);
    // HTTP/2 carries no reason phrase: use the standard one for the code.
    std::string_view reason = collected.reason.empty() ? http_reason_phrase(response.status)
                                                        : std::string_view(collected.reason);
    response.status_line = std::to_string(response.status);
    if (!reason.empty()) response.status_line.append(" ").append(reason);
    return response;
  }

  std::mutex mutex_;          // guards `idle_`; held only to take or put back a handle
  std::vector<Easy> idle_;    // handles not in use, each with its kept-alive connections
};

}  // namespace

std::unique_ptr<HttpTransport> make_curl_transport() {
  static std::once_flag initialized;
  std::call_once(initialized, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_unique<CurlTransport>();
}

}  // namespace discord
