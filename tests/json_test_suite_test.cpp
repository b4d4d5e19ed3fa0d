// Conformance of the JSON reader against JSONTestSuite's parsing cases, and of the
// reply decoding against the same documents used as reply bodies.
#include <net/weather.hpp>

#include <gtest/gtest.h>

#include "../src/decoding/conditions_reply.hpp"
#include "../src/json/member_capture.hpp"
#include "support/whole_document_decoding.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using Net::Weather::parseJsonDocument;
using Net::Weather::detail::decodeReplyBody;
using Net::Weather::testing::answerOf;
using Net::Weather::testing::decodeWholeDocument;

struct SuiteCase {
  std::string name;
  std::string bytes;
};

std::vector<SuiteCase> loadSuite() {
  std::vector<SuiteCase> cases;
  const fs::path folder = NET_WEATHER_JSON_TEST_SUITE;
  if (!fs::is_directory(folder)) return cases;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    cases.push_back({entry.path().filename().string(),
                     std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())});
  }
  return cases;
}

const std::vector<SuiteCase>& suite() {
  static const std::vector<SuiteCase> cases = loadSuite();
  return cases;
}

// The reader's own answers where the suite lets a parser choose: invalid UTF-8,
// lone surrogates, UTF-16 and byte-order marks are refused; numbers of any size are
// kept; an exponent beyond 32 bits is the parser's limit; 500 levels are in depth.
bool acceptedByOurRules(const std::string& name) {
  if (name == "i_number_huge_exp.json") return false;
  if (name.starts_with("i_number_")) return true;
  return name == "i_structure_500_nested_arrays.json";
}

TEST(JsonTestSuite, EveryCaseIsAnsweredAsRfc8259AndOurRulesSay) {
  if (suite().empty()) GTEST_SKIP() << "JSONTestSuite not found at " << NET_WEATHER_JSON_TEST_SUITE;
  std::map<char, int> counts;
  for (const auto& c : suite()) {
    const char kind = c.name[0];
    ++counts[kind];
    const auto document = parseJsonDocument(c.bytes);
    const bool accepted = document.has_value();
    const bool expected = kind == 'y' || (kind == 'i' && acceptedByOurRules(c.name));
    EXPECT_EQ(accepted, expected) << c.name;
    // The reply's parse, which keeps only a few members, checks exactly as much.
    Net::Weather::detail::CapturedMembers captured;
    const auto failure = Net::Weather::detail::captureMembers(c.bytes, "current_observation", {}, captured);
    EXPECT_EQ(!failure.has_value(), accepted) << c.name;
    if (!document && failure) {
      EXPECT_EQ(failure->message, document.error()) << c.name;
    }
  }
  EXPECT_EQ(counts['y'], 95);
  EXPECT_EQ(counts['n'], 188);
  EXPECT_EQ(counts['i'], 35);
}

// As a reply's body, bare, as the observation or as one of its members, no case gives
// an observation, and each gives the failure that decoding the whole document gives.
TEST(JsonTestSuite, NoCaseMakesAReplyWithAnObservation) {
  if (suite().empty()) GTEST_SKIP() << "JSONTestSuite not found at " << NET_WEATHER_JSON_TEST_SUITE;
  for (const auto& c : suite()) {
    for (const std::string& body : {c.bytes, R"({"current_observation": )" + c.bytes + "}",
                                    R"({"current_observation": {"weather": )" + c.bytes + "}}"}) {
      const auto reply = decodeReplyBody(body);
      EXPECT_EQ(reply.observation, std::nullopt) << c.name;
      EXPECT_EQ(answerOf(reply), answerOf(decodeWholeDocument(body))) << c.name;
    }
  }
}

}  // namespace
