#pragma once
// Priorities for the journal. When standard output or error is systemd's journal stream (the
// service's $JOURNAL_STREAM names its device and inode), each line goes out behind "<N>", the
// syslog priority the journal reads off the line's start; on a terminal, a pipe or a file the text
// goes out unchanged, byte for byte.
//
// Which line goes behind which priority is one table, base/log_lines.hpp.
//
// Executor: none; pure functions of the environment and the descriptor, safe from any thread
// (they read $JOURNAL_STREAM, which nothing sets after start-up).

#include <string>
#include <string_view>

namespace base {

enum class Priority { kError = 3, kInfo = 6 };

// Whether `fd` is the stream that `journal_stream` ("DEV:INODE", as systemd sets it) names.
bool is_journal_stream(int fd, const char* journal_stream);

// `text` as it goes to `fd`: with every line (a final one without its break too) behind "<N>"
// when `fd` is the journal's stream as $JOURNAL_STREAM names it, else `text` itself.
std::string for_stream(int fd, Priority priority, std::string_view text);

// Every line of `text` behind "<N>".
std::string with_priority(Priority priority, std::string_view text);

}  // namespace base
