/*
 * Words the size-limit error and looks up response headers by walking the list.
 */
#include "http/http.hpp"

#include "base/ascii.hpp"

namespace http {

std::string response_too_large_text() {
  return "response body too large (over " + std::to_string(kMaxResponseBody) + " bytes)";
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The view points into `headers` and is valid only while they stay unchanged.
    if (base::equal_ignoring_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace http
