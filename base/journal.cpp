#include "base/journal.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>

namespace base {

bool is_journal_stream(int fd, const char* journal_stream) {
  if (journal_stream == nullptr) return false;
  std::string_view text = journal_stream;
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned long long dev = 0;
  unsigned long long ino = 0;
  const char* end = text.data() + text.size();
  auto [dev_end, dev_error] = std::from_chars(text.data(), text.data() + colon, dev);
  auto [ino_end, ino_error] = std::from_chars(text.data() + colon + 1, end, ino);
  if (dev_error != std::errc{} || dev_end != text.data() + colon || ino_error != std::errc{} || ino_end != end ||
      colon == 0 || colon + 1 == text.size())
    return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return st.st_dev == dev && st.st_ino == ino;
}

std::string with_priority(Priority priority, std::string_view text) {
  const char tag[] = {'<', static_cast<char>('0' + static_cast<int>(priority)), '>'};
  std::string out;
  out.reserve(text.size() + 3 * (1 + text.size() / 32));
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t stop = nl == std::string_view::npos ? text.size() : nl + 1;
    out.append(tag, sizeof tag);
    out.append(text.substr(start, stop - start));
    start = stop;
  }
  return out;
}

std::string for_stream(int fd, Priority priority, std::string_view text) {
  if (!is_journal_stream(fd, std::getenv("JOURNAL_STREAM"))) return std::string(text);
  return with_priority(priority, text);
}

}  // namespace base
