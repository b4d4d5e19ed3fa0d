// encodeSegment: place names as users type them, made safe for a URL's path segment.
// Nothing here connects anywhere (client_test sends encoded arguments).
#include <net/weather/client.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Net::Weather::encodeSegment;

TEST(EncodeSegment, EverythingButUnreservedCharactersBecomesPercentEscapes) {
  struct Case {
    std::string text, encoded;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"S\xc3\xa3o Paulo", "S%C3%A3o%20Paulo"},
      {"Z\xc3\xbcrich", "Z%C3%BCrich"},
      {"\xf0\x9f\x98\x80", "%F0%9F%98%80"},
      {"a/b", "a%2Fb"},
      {"?#%", "%3F%23%25"},
      {"a%20b", "a%2520b"},
      {"+&=;:@!$'()*,", "%2B%26%3D%3B%3A%40%21%24%27%28%29%2A%2C"},
      {"\"<>\\^`{|}[] ", "%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D%20"},
      {std::string("\0\n\x7f\xff", 4), "%00%0A%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeSegment(c.text), c.encoded) << c.text;
}

}  // namespace
