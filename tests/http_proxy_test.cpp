// The proxy settings as curl reads them from the environment, no_proxy's matching, and the
// proxy a request to each kind of origin gets.
#include "http/proxy.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace http {
namespace {

TEST(ProxySettings, TheEnvironmentIsReadAsCurlReadsIt) {
  const struct {
    const char* name;
    std::map<std::string, std::string> environment;
    ProxySettings want;
  } cases[] = {
      {"nothing set", {}, {}},
      {"lower case", {{"http_proxy", "a:1"}, {"https_proxy", "b:2"}, {"no_proxy", "c"}}, {"a:1", "b:2", "c"}},
      {"upper case, except HTTP_PROXY",
       {{"HTTP_PROXY", "cgi:1"}, {"HTTPS_PROXY", "b:2"}, {"NO_PROXY", "c"}},
       {"", "b:2", "c"}},
      {"lower case first",
       {{"https_proxy", "low"}, {"HTTPS_PROXY", "up"}, {"no_proxy", "low"}, {"NO_PROXY", "up"}},
       {"", "low", "low"}},
      {"an empty lower case gives way", {{"https_proxy", ""}, {"HTTPS_PROXY", "up"}}, {"", "up", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxySettings got = ProxySettings::from_environment([&](const char* name) -> const char* {
      auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(got.http, c.want.http);
    EXPECT_EQ(got.https, c.want.https);
    EXPECT_EQ(got.no_proxy, c.want.no_proxy);
  }
}

TEST(NoProxy, HostsAndTheirSubdomainsGoDirect) {
  const struct {
    const char* no_proxy;
    const char* host;
    bool direct;
  } cases[] = {
      {"", "example.com", false},
      {"*", "anything.test", true},
      {" * ", "anything.test", true},
      {"*.example.com", "www.example.com", false},  // no wildcards beyond "*" alone
      {"example.com", "example.com", true},
      {"example.com", "www.example.com", true},
      {".example.com", "www.example.com", true},
      {".example.com", "example.com", true},
      {"example.com", "notexample.com", false},
      {"example.com", "example.com.evil.test", false},
      {"EXAMPLE.com", "www.Example.COM", true},
      {"example.com", "www.example.com.", true},
      {"localhost, 127.0.0.1 ,::1", "127.0.0.1", true},
      {"localhost, 127.0.0.1 ,::1", "::1", true},
      {"localhost,,127.0.0.1", "127.0.0.2", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bypasses_proxy(c.no_proxy, c.host), c.direct) << '"' << c.no_proxy << "\" for " << c.host;
  }
}

TEST(ProxyFor, EachOriginGetsItsSchemesProxyParsedAsCurlParsesIt) {
  const Origin plain{.tls = false, .host = "feeds.test", .port = "80"};
  const Origin tls{.tls = true, .host = "feeds.test", .port = "443"};
  const struct {
    const char* name;
    ProxySettings settings;
    const Origin& origin;
    std::string key_or_error;  // the proxy's Origin::key(), "" for none, or the error's text
    bool fails;
  } cases[] = {
      {"none set", {}, plain, "", false},
      {"with scheme and port", {.http = "http://proxy.test:3128"}, plain, "http://proxy.test:3128", false},
      {"without a scheme", {.http = "proxy.test:3128"}, plain, "http://proxy.test:3128", false},
      {"without a port", {.http = "http://proxy.test"}, plain, "http://proxy.test:1080", false},
      {"an IPv6 literal", {.http = "http://[::1]:8080"}, plain, "http://::1:8080", false},
      {"a path is ignored", {.http = "http://proxy.test:3128/"}, plain, "http://proxy.test:3128", false},
      {"https's own", {.http = "h:1", .https = "s:2"}, tls, "http://s:2", false},
      {"http's is not https's", {.http = "h:1"}, tls, "", false},
      {"bypassed", {.http = "h:1", .no_proxy = ".test"}, plain, "", false},
      {"another scheme", {.http = "socks5://proxy.test:1080"}, plain, "Couldn't connect to server", true},
      {"no host", {.http = "http://:3128"}, plain, "Couldn't resolve proxy name", true},
      {"port 0", {.http = "http://proxy.test:0"}, plain, "Couldn't resolve proxy name", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = proxy_for(c.settings, c.origin);
    if (c.fails) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, c.key_or_error);
    } else {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got ? (*got)->key() : "", c.key_or_error);
      if (*got) {
        EXPECT_FALSE((*got)->tls);
      }
    }
  }
}

}  // namespace
}  // namespace http
