#include "discord/rest/ratelimit_headers.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "base/ascii.hpp"

namespace discord {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

template <class Number>
std::optional<Number> number(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  std::string_view text = trim(*header);
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  if constexpr (std::is_floating_point_v<Number>) {
    if (!std::isfinite(value)) return std::nullopt;
  }
  return value;
}

int digits(std::string_view text) {
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return text.empty() ? -1 : value;
}

// The HTTP date form servers send: "Mon, 21 Dec 2026 09:07:07 GMT".
std::optional<Clock::WallTime> http_date(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  std::string_view text = trim(*header);
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT") return std::nullopt;
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  unsigned month = 0;
  while (month < kMonths.size() && kMonths[month] != text.substr(8, 3)) ++month;
  int day = digits(text.substr(5, 2)), year = digits(text.substr(12, 4));
  int hour = digits(text.substr(17, 2)), minute = digits(text.substr(20, 2)), second = digits(text.substr(23, 2));
  if (month == kMonths.size() || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' || text[19] != ':' ||
      text[22] != ':' || day < 0 || year < 0 || hour < 0 || minute < 0 || second < 0) {
    return std::nullopt;
  }
  using namespace std::chrono;
  year_month_day date{std::chrono::year(year), std::chrono::month(month + 1), std::chrono::day(day)};
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return time_point_cast<Clock::WallTime::duration>(sys_days(date) + hours(hour) + minutes(minute) + seconds(second));
}

}  // namespace

RateLimitHeaders parse_rate_limit_headers(const http::HttpResponse& response) {
  RateLimitHeaders out;
  out.remaining = number<long>(response.header("X-RateLimit-Remaining"));
  out.reset = number<double>(response.header("X-RateLimit-Reset"));
  out.reset_after = number<double>(response.header("X-RateLimit-Reset-After"));
  // Retry-After counts seconds, as HTTP defines it and as Discord sends it in every API version;
  // only the 429 body's "retry_after" counted milliseconds before version 8.
  if (auto seconds = number<double>(response.header("Retry-After")); seconds && *seconds >= 0) {
    out.retry_after = wait_of_seconds(*seconds);
  }
  if (auto global = response.header("X-RateLimit-Global"))
    out.global = base::equal_ignoring_case(trim(*global), "true");
  if (auto scope = response.header("X-RateLimit-Scope")) out.shared = base::equal_ignoring_case(trim(*scope), "shared");
  out.date = http_date(response.header("Date"));
  return out;
}

}  // namespace discord
