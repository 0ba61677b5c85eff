/*
 * Turns the headers of one HTTP answer into typed rate-limit values. One pass over the answer
 * picks out views of the wanted fields, and each view is then trimmed and parsed strictly on its
 * own, so a malformed field leaves just its own value unset or false. The views point into the
 * answer's header strings, while the result holds converted values and may outlive the answer.
 * Nothing here keeps state between calls.
 */
#include "discord/rest/ratelimit_headers.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

#include "base/ascii.hpp"

namespace discord {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The whole trimmed text must be one number: for a long, "5" gives 5, but "1.5" stops at the point
// and counts as absent.
template <class Number>
std::optional<Number> number(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  std::string_view text = trim(*header);
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  // from_chars also reads "inf" and "nan" as floating-point values; they must not reach the
  // arithmetic on waits.
  if constexpr (std::is_floating_point_v<Number>) {
    if (!std::isfinite(value)) return std::nullopt;
  }
  return value;
}

// Returns -1 for empty text or any non-digit, signs and spaces included, which no valid value can
// equal. It has no overflow check: callers pass two or four characters.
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
  // The exact length comes first, as the fixed offsets below rely on it. The weekday's letters are
  // not checked.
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
  // The table counts from 0, so "Dec" at index 11 becomes month 12. ok() then refuses days such as
  // 31 Feb.
  year_month_day date{std::chrono::year(year), std::chrono::month(month + 1), std::chrono::day(day)};
  // Second 60, a leap second, is accepted and the sum carries it into the next minute.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return time_point_cast<Clock::WallTime::duration>(sys_days(date) + hours(hour) + minutes(minute) + seconds(second));
}

// The fields read off every answer, each the first of its name (as HttpResponse::header finds
// it), all in one pass over the answer's fields rather than one pass per name.
struct Found {
  std::optional<std::string_view> remaining, reset, reset_after, retry_after, global, scope, date;
};

Found find_fields(const http::HttpResponse& response) {
  Found found;
  const std::array<std::pair<std::string_view, std::optional<std::string_view>*>, 7> wanted = {{
      {"X-RateLimit-Remaining", &found.remaining},
      {"X-RateLimit-Reset", &found.reset},
      {"X-RateLimit-Reset-After", &found.reset_after},
      {"Retry-After", &found.retry_after},
      {"X-RateLimit-Global", &found.global},
      {"X-RateLimit-Scope", &found.scope},
      {"Date", &found.date},
  }};
  for (const auto& [key, value] : response.headers) {
    for (const auto& [name, slot] : wanted) {
      // A filled slot is skipped, so a repeated field cannot replace the first.
      if (key.size() == name.size() && !*slot && base::equal_ignoring_case(key, name)) {
        *slot = std::string_view(value);
        break;
      }
    }
  }
  return found;
}

}  // namespace

RateLimitHeaders parse_rate_limit_headers(const http::HttpResponse& response) {
  const Found found = find_fields(response);
  RateLimitHeaders out;
  out.remaining = number<long>(found.remaining);
  out.reset = number<double>(found.reset);
  out.reset_after = number<double>(found.reset_after);
  // Retry-After counts seconds, as HTTP defines it and as Discord sends it in every API version;
  // only the 429 body's "retry_after" counted milliseconds before version 8.
  if (auto seconds = number<double>(found.retry_after); seconds && *seconds >= 0) {
    // A negative wait is left unset, like a missing one.
    out.retry_after = wait_of_seconds(*seconds);
  }
  if (found.global) out.global = base::equal_ignoring_case(trim(*found.global), "true");
  if (found.scope) out.shared = base::equal_ignoring_case(trim(*found.scope), "shared");
  out.date = http_date(found.date);
  return out;
}

}  // namespace discord
