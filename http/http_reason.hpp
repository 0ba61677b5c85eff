#pragma once
// The standard reason phrase of an HTTP status code, for answers that carry none (HTTP/2).

#include <string>
#include <string_view>

namespace http {

// "Unauthorized" for 401; empty for a code without a standard phrase.
std::string_view http_reason_phrase(int status);

// "401 Unauthorized": the code and the answer's own reason, else the standard one, else the code.
std::string status_line(int status, std::string_view reason);

}  // namespace http
