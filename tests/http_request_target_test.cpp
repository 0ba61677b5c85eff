// An address's parts, for HTTP's schemes and for WebSocket's, and the Host header they give.

#include "http/request_target.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace http {
namespace {

TEST(RequestTarget, ParsesThePartsOfEachScheme) {
  struct Case {
    std::string url;
    Schemes schemes;
    bool tls;
    std::string host, port, target, host_header, key;
  };
  const std::vector<Case> cases = {
      {"https://discord.com/api/v6/users/1", Schemes::kHttp, true, "discord.com", "443", "/api/v6/users/1",
       "discord.com", "https://discord.com:443"},
      {"http://127.0.0.1:8080/api/v6/?a=b", Schemes::kHttp, false, "127.0.0.1", "8080", "/api/v6/?a=b",
       "127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost", Schemes::kHttp, false, "localhost", "80", "/", "localhost", "http://localhost:80"},
      {"https://h.test:0443/", Schemes::kHttp, true, "h.test", "443", "/", "h.test", "https://h.test:443"},
      {"wss://gateway.discord.gg/?v=6&encoding=json", Schemes::kWebSocket, true, "gateway.discord.gg", "443",
       "/?v=6&encoding=json", "gateway.discord.gg", "https://gateway.discord.gg:443"},
      {"ws://127.0.0.1:4000/gateway/?v=6&encoding=json", Schemes::kWebSocket, false, "127.0.0.1", "4000",
       "/gateway/?v=6&encoding=json", "127.0.0.1:4000", "http://127.0.0.1:4000"},
      {"ws://localhost", Schemes::kWebSocket, false, "localhost", "80", "/", "localhost", "http://localhost:80"},
      // An IPv6 literal loses its brackets (neither look-ups nor SNI want them) and gets them back
      // in the Host header.
      {"wss://[::1]:8443/x", Schemes::kWebSocket, true, "::1", "8443", "/x", "[::1]:8443", "https://::1:8443"},
      {"https://[::1]/", Schemes::kHttp, true, "::1", "443", "/", "[::1]", "https://::1:443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = parse_request_target(c.url, c.schemes);
    ASSERT_TRUE(parsed) << parsed.error().text;
    EXPECT_EQ(parsed->origin.tls, c.tls);
    EXPECT_EQ(parsed->origin.host, c.host);
    EXPECT_EQ(parsed->origin.port, c.port);
    EXPECT_EQ(parsed->target, c.target);
    EXPECT_EQ(parsed->origin.host_header(), c.host_header);
    EXPECT_EQ(parsed->origin.key(), c.key);
  }
}

TEST(RequestTarget, RefusesWhatIsNoAddressOfItsSchemes) {
  struct Case {
    std::string url;
    Schemes schemes;
  };
  const std::vector<Case> cases = {
      {"wss://gateway.discord.gg/", Schemes::kHttp},
      {"https://gateway.discord.gg/", Schemes::kWebSocket},
      {"ftp://h.test/", Schemes::kHttp},
      {"not a url", Schemes::kHttp},
      {"ws://", Schemes::kWebSocket},
      {"", Schemes::kWebSocket},
      {"http://h.test:0/", Schemes::kHttp},
      {"http://h.test:/", Schemes::kHttp},
      {"users/1", Schemes::kHttp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = parse_request_target(c.url, c.schemes);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text, "unsupported address: " + c.url);
  }
}

}  // namespace
}  // namespace http
