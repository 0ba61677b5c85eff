/*
 * Decides whether a request goes direct or through a proxy. The environment is copied into
 * settings first; proxy_for then picks an address by the origin's TLS flag, lets the no_proxy list
 * overrule it, and parses it last. A malformed proxy address is therefore an error only for
 * requests that would use it.
 */
#include "http/proxy.hpp"

#include <boost/url/parse.hpp>

#include "base/ascii.hpp"

namespace http {

namespace {

constexpr std::string_view kBlanks = " \t";

// The result is a view into `text`, so it lives no longer than that does. Text of blanks alone
// gives an empty view; " a.com\t" starts at 1, ends at 5 and keeps 5 characters.
std::string_view trimmed(std::string_view text) {
  const auto start = text.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

std::string from(const std::function<const char*(const char*)>& getenv, const char* name) {
  const char* value = getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// curl takes the lower-case name first and the upper-case one when that is unset or empty.
std::string either(const std::function<const char*(const char*)>& getenv, const char* lower, const char* upper) {
  std::string value = from(getenv, lower);
  return value.empty() ? from(getenv, upper) : value;
}

// The size test comes first because the subtraction would wrap around for a `text` shorter than
// `end`.
bool ends_with_ignoring_case(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && base::equal_ignoring_case(text.substr(text.size() - end.size()), end);
}

base::Result<Origin> parse_proxy(std::string_view address) {
  std::string url(address);
  // parse_uri needs a scheme: without this prefix, "proxy.lan:3128" would be read as scheme
  // "proxy.lan" with path "3128".
  if (url.find("://") == std::string::npos) url = "http://" + url;
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->encoded_host_address().empty()) return base::fail("Couldn't resolve proxy name");
  if (!base::equal_ignoring_case(parsed->scheme(), "http")) return base::fail("Couldn't connect to server");
  Origin proxy{.tls = false, .host = std::string(parsed->encoded_host_address()), .port = "1080"};
  if (proxy.host.starts_with('[') && proxy.host.ends_with(']'))
    proxy.host = proxy.host.substr(1, proxy.host.size() - 2);
  if (parsed->has_port()) {
    // port_number() is 0 for a number beyond 65535 too, so this one test refuses "0" and "70000"
    // alike.
    if (parsed->port().empty() || parsed->port_number() == 0) return base::fail("Couldn't resolve proxy name");
    proxy.port = std::to_string(parsed->port_number());
  }
  return proxy;
}

}  // namespace

ProxySettings ProxySettings::from_environment(const std::function<const char*(const char*)>& getenv) {
  return {.http = from(getenv, "http_proxy"),
          .https = either(getenv, "https_proxy", "HTTPS_PROXY"),
          .no_proxy = either(getenv, "no_proxy", "NO_PROXY")};
}

bool bypasses_proxy(std::string_view no_proxy, std::string_view host) {
  if (trimmed(no_proxy) == "*") return true;
  if (host.ends_with('.')) host.remove_suffix(1);
  while (!no_proxy.empty()) {
    const auto comma = no_proxy.find(',');
    std::string_view entry = trimmed(no_proxy.substr(0, comma));
    // The list shrinks on each pass, which ends the loop; after the last comma's entry it becomes
    // empty.
    no_proxy = comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.ends_with('.')) entry.remove_suffix(1);
    // Skips the gaps in "a,,b" and a lone ".", since an empty entry is a suffix of every host.
    if (entry.empty()) continue;
    if (base::equal_ignoring_case(host, entry)) return true;
    if (host.size() > entry.size() && ends_with_ignoring_case(host, entry) &&
        host[host.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

base::Result<std::optional<Origin>> proxy_for(const ProxySettings& settings, const Origin& origin) {
  const std::string& address = origin.tls ? settings.https : settings.http;
  if (address.empty() || bypasses_proxy(settings.no_proxy, origin.host)) return std::optional<Origin>();
  auto proxy = parse_proxy(address);
  if (!proxy) return std::unexpected(proxy.error());
  return std::optional<Origin>(std::move(*proxy));
}

}  // namespace http
