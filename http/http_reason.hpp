#pragma once
// The standard reason phrase of an HTTP status code, for answers that carry none (HTTP/2).

#include <string_view>

namespace http {

// "Unauthorized" for 401; empty for a code without a standard phrase.
std::string_view http_reason_phrase(int status);

}  // namespace http
