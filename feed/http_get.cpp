#include "feed/http_get.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace feed {
namespace {

struct EasyCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

}  // namespace

base::Result<std::string> http_get(std::string_view address) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::string url(address);
  auto failed = [&](CURLcode code) {
    return base::fail("Get \"" + url + "\": " + curl_easy_strerror(code));
  };
  std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
  if (!curl) return failed(CURLE_FAILED_INIT);

  std::string body;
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
  curl_easy_setopt(c, CURLOPT_USERAGENT, "tovrin-feed/0.1");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // we run on threads; no SIGALRM for name look-ups

  if (CURLcode code = curl_easy_perform(c); code != CURLE_OK) return failed(code);
  return body;
}

}  // namespace feed
