// The HTTP and URI layers on their own, for what getConditions cannot reach with its
// fixed host: other hosts, IPv6 literals, ports, name resolution failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../src/platform/http_client.hpp"
#include "../src/platform/uri.hpp"
#include "support/scripted_server.hpp"

namespace {

using Net::Weather::detail::ConnectionError;
using Net::Weather::detail::exchange;
using Net::Weather::detail::HttpReply;
using Net::Weather::detail::parseHttpUri;
using Net::Weather::testing::httpReply;
using Net::Weather::testing::ScriptedServer;
using ::testing::StartsWith;

TEST(UriParser, SplitsWhatTheExchangeNeeds) {
  const auto uri = parseHttpUri("http://[::1]:8080/a/./b/../c%20d?x=1#frag");
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->host, "::1");
  EXPECT_EQ(uri->hostHeader, "[::1]:8080");
  EXPECT_EQ(uri->port, "8080");
  EXPECT_EQ(uri->target, "/a/./b/../c%20d?x=1");

  const auto plain = parseHttpUri("http://example.test");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->port, "80");
  EXPECT_EQ(plain->target, "/");
}

TEST(UriParser, RejectsWhatRfc3986DoesNotAllow) {
  for (const char* text : {"", "no-scheme/path", "http://h/a b", "http://h/%", "http://h/%4g", "http://h/\"",
                           "http://h/\xc3\xa9", "http://h/a#b#c", "http://h/[x]"}) {
    EXPECT_FALSE(parseHttpUri(text)) << text;
  }
}

TEST(Exchange, ReachesIpv6AndIpv4LiteralsWithTheirHostHeader) {
  ScriptedServer server(ScriptedServer::replying(httpReply(200, "body bytes\x00\xff", "text/plain")));
  for (const char* url : {"http://[::1]/v6", "http://127.0.0.1/v4"}) {
    const auto outcome = exchange(*parseHttpUri(url));
    ASSERT_TRUE(std::holds_alternative<HttpReply>(outcome)) << std::get<ConnectionError>(outcome).text();
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_THAT(requests[0], StartsWith("GET /v6 HTTP/1.1\r\nHost: [::1]\r\n"));
  EXPECT_THAT(requests[1], StartsWith("GET /v4 HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
}

TEST(Exchange, BodyBytesPassThroughUnchanged) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  ScriptedServer server(ScriptedServer::replying(httpReply(200, bytes, "application/octet-stream")));
  const auto outcome = exchange(*parseHttpUri("http://127.0.0.1/"));
  ASSERT_TRUE(std::holds_alternative<HttpReply>(outcome));
  EXPECT_EQ(std::get<HttpReply>(outcome).body, bytes);
}

TEST(Exchange, UsesThePortTheUriNames) {
  ScriptedServer server(ScriptedServer::replying(httpReply(200, "x")), 8080);
  const auto outcome = exchange(*parseHttpUri("http://127.0.0.1:8080/p"));
  ASSERT_TRUE(std::holds_alternative<HttpReply>(outcome));
  EXPECT_THAT(server.requests().at(0), StartsWith("GET /p HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"));
}

TEST(Exchange, UnresolvableHostIsAResolveFailure) {
  const auto outcome = exchange(*parseHttpUri("http://no-such-host.invalid/"));
  ASSERT_TRUE(std::holds_alternative<ConnectionError>(outcome));
  EXPECT_EQ(std::get<ConnectionError>(outcome).step, "resolve");
  // No name server is reachable from the test's private network.
  EXPECT_THAT(std::get<ConnectionError>(outcome).text(),
              ::testing::AnyOf("resolve: Temporary failure in name resolution", "resolve: Name or service not known"));
}

}  // namespace
