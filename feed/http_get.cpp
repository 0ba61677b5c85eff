#include "feed/http_get.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "tovrin/version.hpp"

namespace feed {
namespace {

struct EasyCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// The body as it arrives, up to its bound.
struct Body {
  std::string text;
  std::size_t max = 0;
  bool too_large = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& body = *static_cast<Body*>(user);
  const std::size_t bytes = size * count;
  if (bytes > body.max - body.text.size()) {
    body.too_large = true;
    return 0;  // anything short of `bytes` makes libcurl end the transfer
  }
  body.text.append(data, bytes);
  return bytes;
}

}  // namespace

base::Result<std::string> http_get(std::string_view address, std::size_t max_body) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::string url(address);
  auto failed = [&](CURLcode code) { return base::fail("Get \"" + url + "\": " + curl_easy_strerror(code)); };
  std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
  if (!curl) return failed(CURLE_FAILED_INIT);

  Body body{.text = {}, .max = max_body};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Only the web: neither the address nor a redirect may name a local file or another protocol.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // whatever compression libcurl can undo
  curl_easy_setopt(c, CURLOPT_USERAGENT, "tovrin-feed/" TOVRIN_VERSION);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // we run on threads; no SIGALRM for name look-ups

  if (CURLcode code = curl_easy_perform(c); code != CURLE_OK) {
    if (body.too_large)
      return base::fail("Get \"" + url + "\": response body too large (over " + std::to_string(max_body) + " bytes)");
    return failed(code);
  }
  return std::move(body.text);
}

}  // namespace feed
