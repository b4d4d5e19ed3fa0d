// The URL split that the exchange by URL takes (support/uri_exchange): the origin
// and the target a URL names, and the texts RFC 3986 does not allow. Nothing here
// connects anywhere.
#include <gtest/gtest.h>

#include "support/uri_exchange.hpp"

namespace {

using Net::Weather::testing::parseHttpUri;

TEST(UriParser, SplitsWhatTheExchangeNeeds) {
  const auto uri = parseHttpUri("http://[::1]:8080/a/./b/../c%20d?x=1#frag");
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->origin.host, "::1");
  EXPECT_EQ(uri->origin.hostHeader, "[::1]:8080");
  EXPECT_EQ(uri->origin.port, "8080");
  EXPECT_EQ(uri->target, "/a/./b/../c%20d?x=1");

  const auto plain = parseHttpUri("http://example.test");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->origin.port, "80");
  EXPECT_EQ(plain->target, "/");
}

TEST(UriParser, RejectsWhatRfc3986DoesNotAllow) {
  for (const char* text : {"", "no-scheme/path", "http://h/a b", "http://h/%", "http://h/%4g", "http://h/\"",
                           "http://h/\xc3\xa9", "http://h/a#b#c", "http://h/[x]"}) {
    EXPECT_FALSE(parseHttpUri(text)) << text;
  }
}

}  // namespace
