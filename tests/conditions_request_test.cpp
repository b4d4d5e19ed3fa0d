// The request URL and its InvalidUrl messages, below the HTTP exchange.
#include <net/weather/client.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../src/client/conditions_request.hpp"
#include "support/request_cases.hpp"

#include <boost/url/parse.hpp>

#include <cstddef>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using Net::Weather::InvalidUrl;
using Net::Weather::detail::conditionsTarget;

using Net::Weather::testing::invalidKeyMessage;
using ::testing::HasSubstr;
using ::testing::Not;

// The InvalidUrl message for these arguments, or "" when the request is built.
std::string messageFor(const std::string& api, const std::string& leaf, const std::string& parent) {
  try {
    (void)conditionsTarget(api, leaf, parent);
  } catch (const InvalidUrl& error) {
    return error.what();
  }
  return "";
}

// Whether a request may be built for these arguments, decided by Boost.URL's parse
// of the whole URL, put together here: it must be a URI and have no fragment, which
// would never be sent.
bool acceptable(const std::string& api, const std::string& leaf, const std::string& parent) {
  const std::string url = "http://example.test/api/" + api + "/conditions/q/" + parent + "/" + leaf + ".json";
  const auto parsed = boost::urls::parse_uri(url);
  return parsed.has_value() && !parsed->has_fragment();
}

TEST(ConditionsRequest, TargetHoldsTheArgumentsUnchanged) {
  for (const auto& c : Net::Weather::testing::requestTargetCases()) {
    EXPECT_EQ(conditionsTarget(c.api, c.leaf, c.parent), c.target);
  }
}

TEST(ConditionsRequest, InvalidArgumentsAreNamedWithTheCharacterAtFault) {
  for (const auto& c : Net::Weather::testing::invalidUrlCases()) {
    EXPECT_EQ(messageFor(c.api, c.leaf, c.parent), c.message) << c.api << " " << c.leaf << " " << c.parent;
  }
}

TEST(ConditionsRequest, InvalidPiecesAreFoundWhereTheyStartAndTheKeyIsNeverShown) {
  const std::string secretKey = "k3y-5ECRET-9f41";
  for (const auto& bad : Net::Weather::testing::invalidUrlPieces()) {
    EXPECT_EQ(messageFor(secretKey + bad.piece, "Strelsau", "Ruritania"), invalidKeyMessage) << bad.piece;
    const std::string argument = "ok" + bad.piece;
    const std::string offset = " at offset " + std::to_string(2 + bad.faultAt) + ", which";
    const std::string inPlace = messageFor(secretKey, argument, "Ruritania");
    EXPECT_THAT(inPlace, HasSubstr("the place (second argument) holds")) << bad.piece;
    EXPECT_THAT(inPlace, HasSubstr(offset)) << bad.piece;
    EXPECT_THAT(inPlace, Not(HasSubstr(secretKey))) << bad.piece;
    const std::string inRegion = messageFor(secretKey, "Strelsau", argument);
    EXPECT_THAT(inRegion, HasSubstr("the region (third argument) holds")) << bad.piece;
    EXPECT_THAT(inRegion, HasSubstr(offset)) << bad.piece;
    EXPECT_THAT(inRegion, Not(HasSubstr(secretKey))) << bad.piece;
  }
}

// The bytes of `alphabet` that `unacceptableAlone` refuses as a whole argument.
template <class Refuses>
std::set<char> refusedBytes(const std::string& alphabet, Refuses unacceptableAlone) {
  std::set<char> refused;
  for (const char c : alphabet) {
    if (unacceptableAlone(std::string(1, c))) refused.insert(c);
  }
  return refused;
}

// The byte where `argument`, which the parser refuses, stops being acceptable.
template <class Acceptable>
char byteAtFault(const std::string& argument, Acceptable acceptablePrefix) {
  for (std::size_t end = 1; end <= argument.size(); ++end) {
    if (!acceptablePrefix(argument.substr(0, end))) return argument[end - 1];
  }
  return '\0';
}

// Arguments drawn from characters that are valid, invalid or special in a URL: the
// request is built exactly when Boost.URL accepts the URL and finds no fragment;
// a rejection names the key with its fixed message, or names the place or region
// and the offset where the parser starts to reject, and never depends on the key.
// The draws reach every kind of rejection: each byte of the alphabet that the parser
// refuses in an argument is, in some draw, the byte at fault in that argument.
TEST(ConditionsRequest, RejectionsAgreeWithTheParserAndNeverShowTheKey) {
  const std::string alphabet = std::string("aZ09-._~!$&'()*+,;=:@/?#%%4fG \"<>\\^`{}|[]\x7f\xc3\xa9\n") + '\0';
  std::mt19937 random(20240611);  // fixed: a failure reproduces
  std::uniform_int_distribution<std::size_t> length(0, 5);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  const auto argument = [&] {
    std::string text(length(random), ' ');
    for (char& c : text) c = alphabet[pick(random)];
    return text;
  };
  const std::regex argumentMessage(
      R"(invalid URL: the (place \(second argument\)|region \(third argument\)) holds .+ at offset (\d+), )"
      R"(which a URL cannot hold there)");
  const auto refusedInKey = refusedBytes(alphabet, [](const std::string& key) { return !acceptable(key, "B", "A"); });
  const auto refusedInPlace =
      refusedBytes(alphabet, [](const std::string& place) { return !acceptable("K", place, "A"); });
  const auto refusedInRegion =
      refusedBytes(alphabet, [](const std::string& region) { return !acceptable("K", "B", region); });
  ASSERT_FALSE(refusedInKey.empty());
  ASSERT_FALSE(refusedInPlace.empty());
  ASSERT_FALSE(refusedInRegion.empty());
  std::size_t built = 0;
  std::set<char> atFaultInKey, atFaultInPlace, atFaultInRegion;
  for (int i = 0; i < 20000; ++i) {
    const std::string api = argument();
    const std::string leaf = argument();
    const std::string parent = argument();
    const std::string message = messageFor(api, leaf, parent);
    const auto context = [&] { return "key '" + api + "' place '" + leaf + "' region '" + parent + "'"; };
    ASSERT_EQ(message.empty(), acceptable(api, leaf, parent)) << context();
    if (message.empty()) {
      ++built;
      continue;
    }
    if (message == invalidKeyMessage) {
      ASSERT_FALSE(acceptable(api, "B", "A")) << context();
      atFaultInKey.insert(byteAtFault(api, [](const std::string& key) { return acceptable(key, "B", "A"); }));
      continue;
    }
    std::smatch match;
    ASSERT_TRUE(std::regex_match(message, match, argumentMessage)) << message << ", " << context();
    ASSERT_EQ(messageFor("K", leaf, parent), message) << context();
    const auto offset = static_cast<std::size_t>(std::stoul(match[2].str()));
    if (match[1].str().starts_with("place")) {
      ASSERT_TRUE(acceptable(api, leaf.substr(0, offset), parent)) << context();
      ASSERT_FALSE(acceptable(api, leaf.substr(0, offset + 1), parent)) << context();
      atFaultInPlace.insert(leaf.at(offset));
    } else {
      ASSERT_TRUE(acceptable(api, "B", parent.substr(0, offset))) << context();
      ASSERT_FALSE(acceptable(api, "B", parent.substr(0, offset + 1))) << context();
      atFaultInRegion.insert(parent.at(offset));
    }
  }
  EXPECT_GT(built, 0U);
  EXPECT_EQ(atFaultInKey, refusedInKey);
  EXPECT_EQ(atFaultInPlace, refusedInPlace);
  EXPECT_EQ(atFaultInRegion, refusedInRegion);
}

}  // namespace
