#pragma once
// The client's console lines: only level-0 (error) messages, as log lines of the form
// "[DC0] file.cpp:LINE:function() message". Nothing is built unless it is printed.

#include <string>
#include <string_view>

namespace discord::detail {
void log_error(std::string_view file, int line, std::string_view function, std::string_view message);
}  // namespace discord::detail

// DISCORD_LOG_ERROR("error reconnecting to gateway, " + err.text);
#define DISCORD_LOG_ERROR(message) ::discord::detail::log_error(__FILE__, __LINE__, __func__, (message))
