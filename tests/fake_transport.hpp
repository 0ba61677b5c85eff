#pragma once
// Test helper: the one fake of the network. Every request is answered by a function the test
// gives; what it answers (and records) is the test's. Answers come at once, on the caller's
// coroutine.

#include <functional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "http/http.hpp"

namespace fixtures {

class FakeTransport final : public http::HttpTransport {
 public:
  using Answer = std::function<base::Result<http::HttpResponse>(const http::HttpRequest&)>;

  explicit FakeTransport(Answer answer) : answer_(std::move(answer)) {}

  boost::asio::awaitable<base::Result<http::HttpResponse>> perform(const http::HttpRequest& request) override {
    co_return answer_(request);
  }

 private:
  Answer answer_;
};

// A JSON answer with `status` and its reason phrase.
inline http::HttpResponse json_answer(int status, std::string body) {
  http::HttpResponse response;
  response.status = status;
  response.status_line = status == 200 ? "200 OK" : std::to_string(status) + (status == 404 ? " Not Found" : "");
  response.body = std::move(body);
  return response;
}

// GET gateway answered with `url`, everything else with 404: all a gateway's opening asks.
inline http::HttpResponse gateway_answer(const http::HttpRequest& request, const std::string& url) {
  if (request.url.ends_with("/gateway")) return json_answer(200, "{\"url\":\"" + url + "\"}");
  return json_answer(404, "{}");
}

}  // namespace fixtures
