#include "base/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/print.hpp"
#include "base_capture.hpp"

namespace {

std::string local_prefix(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buf, n);
}

// Whether `line` starts like ^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (std::regex trips a false
// warning of the compiler under the address sanitizer).
bool has_prefix_shape(std::string_view line) {
  constexpr std::string_view shape = "0000/00/00 00:00:00 ";
  if (line.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    bool ok = shape[i] == '0' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  EXPECT_EQ(start, text.size()) << "output does not end with a line break";
  return lines;
}

// Sets TZ for the life of the object, then puts the old value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(Log, PrefixIsLocalDateAndTimeAndLineBreakAddedOnlyWhenMissing) {
  ScopedTimeZone zone("XYZ-5:30");  // far from UTC, so that a prefix in UTC would show
  std::time_t before = std::time(nullptr);
  FdCapture capture(2);
  base::log(base::LogLine::kRunning, "hello");
  base::log(base::LogLine::kRunning, "ends with a break\n");
  base::log(base::LogLine::kRunning, "");
  base::log(base::LogLine::kRunning, "two\nlines");
  const std::string out = capture.finish();
  std::time_t after = std::time(nullptr);

  std::vector<std::string> lines = lines_of(out);
  ASSERT_EQ(lines.size(), 5u) << out;
  const std::vector<std::string> texts = {"hello", "ends with a break", "", "two"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE(has_prefix_shape(lines[i])) << lines[i];
    std::string p = lines[i].substr(0, 20);
    bool matches_clock = false;
    for (std::time_t t = before; t <= after; ++t) matches_clock |= (p == local_prefix(t));
    EXPECT_TRUE(matches_clock) << p;
    EXPECT_EQ(lines[i].substr(20), texts[i]);
  }
  EXPECT_EQ(lines[4], "lines");
}

TEST(Log, LongLinesFromManyThreadsNeverInterleave) {
  // Lines far longer than a pipe's atomic write size, into a pipe; all of them fit in the queue
  // at once, so none is dropped however fast they come.
  constexpr int kThreads = 8, kLines = 6, kLength = 20000;
  FdCapture capture(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string line(kLength, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) base::log(base::LogLine::kRunning, line);
    });
  }
  for (auto& th : threads) th.join();
  const std::string out = capture.finish();

  std::vector<std::string> lines = lines_of(out);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::vector<int> per_thread(kThreads, 0);
  for (const std::string& line : lines) {
    ASSERT_EQ(line.size(), 20u + kLength) << "a line was split";
    ASSERT_TRUE(has_prefix_shape(line)) << line.substr(0, 40);
    char c = line[20];
    ASSERT_EQ(line.find_first_not_of(c, 20), std::string::npos) << "lines interleaved";
    ++per_thread[c - 'a'];
  }
  for (int n : per_thread) EXPECT_EQ(n, kLines);
}

TEST(Log, SharesItsOrderWithPlainTextsOnStandardError) {
  FdCapture capture(2);
  std::string want;
  for (int i = 0; i < 500; ++i) {
    base::log(base::LogLine::kRunning, "log " + std::to_string(i));
    base::print_stderr("plain " + std::to_string(i) + "\n");
    want += "log " + std::to_string(i) + "\nplain " + std::to_string(i) + "\n";
  }
  std::string got;
  for (const std::string& line : lines_of(capture.finish())) {
    got += (has_prefix_shape(line) ? line.substr(20) : line) + "\n";
  }
  EXPECT_EQ(got, want);
}

}  // namespace
