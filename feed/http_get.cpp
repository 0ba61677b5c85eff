#include "feed/http_get.hpp"

#include <utility>

#include "tovrin/version.hpp"

namespace feed {

http::FetchSettings fetch_settings(std::size_t max_body) {
  return {.user_agent = "tovrin-feed/" TOVRIN_VERSION,
          .max_body = max_body,
          .proxies = http::ProxySettings::from_environment()};
}

boost::asio::awaitable<base::Result<std::string>> http_get(http::Fetcher& http, std::string address) {
  auto response = co_await http.get(address);
  if (!response) co_return base::fail("Get \"" + address + "\": " + response.error().text);
  co_return std::move(response->body);
}

}  // namespace feed
