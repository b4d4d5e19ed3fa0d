// Conformance of the JSON reader against JSONTestSuite's parsing cases, and of the
// reply decoding against the same documents used as reply bodies.
#include <net/weather.hpp>

#include <gtest/gtest.h>

#include "../src/decoding/conditions_reply.hpp"
#include "../src/json/member_capture.hpp"
#include "support/whole_document_decoding.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
struct NamedAnswer {
  std::string_view name;
  bool accepted;
};
constexpr std::array namedAnswers = {
    NamedAnswer{"i_number_huge_exp.json", false},
    NamedAnswer{"i_structure_500_nested_arrays.json", true},
};

bool acceptedByOurRules(const std::string& name) {
  for (const auto& answer : namedAnswers) {
    if (name == answer.name) return answer.accepted;
  }
  return name.starts_with("i_number_");
}

// The suite's group of a case, from its name: 'y' (must accept), 'n' (must refuse)
// or 'i' (the parser's choice); '\0' for a name of no group.
char groupOf(const std::string& name) {
  if (name.size() < 2 || name[1] != '_' || !name.ends_with(".json")) return '\0';
  return std::string_view("yni").find(name[0]) == std::string_view::npos ? '\0' : name[0];
}

// Each file of the folder is a case, read to its last byte, and each case is a file.
TEST(JsonTestSuite, EveryFileIsReadWhole) {
  if (suite().empty()) GTEST_SKIP() << "JSONTestSuite not found at " << NET_WEATHER_JSON_TEST_SUITE;
  std::map<std::string, std::uintmax_t> unread;
  for (const auto& entry : fs::directory_iterator(fs::path(NET_WEATHER_JSON_TEST_SUITE))) {
    unread[entry.path().filename().string()] = entry.file_size();
  }
  std::vector<std::string> notAsInTheFolder;
  for (const auto& c : suite()) {
    const auto file = unread.find(c.name);
    if (file == unread.end() || file->second != c.bytes.size()) notAsInTheFolder.push_back(c.name);
    if (file != unread.end()) unread.erase(file);
  }
  for (const auto& [name, size] : unread) notAsInTheFolder.push_back(name);
  EXPECT_EQ(notAsInTheFolder, std::vector<std::string>{});
}

TEST(JsonTestSuite, EveryCaseIsAnsweredAsRfc8259AndOurRulesSay) {
  if (suite().empty()) GTEST_SKIP() << "JSONTestSuite not found at " << NET_WEATHER_JSON_TEST_SUITE;
  std::map<char, int> counts;
  std::vector<std::string> unclassified;
  std::set<std::string> names;
  for (const auto& c : suite()) {
    names.insert(c.name);
    const char kind = groupOf(c.name);
    if (kind == '\0') {
      unclassified.push_back(c.name);
      continue;
    }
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
  // Every file is a case of one group, each group has cases, and each case our
  // rules name is there to be answered.
  EXPECT_EQ(unclassified, std::vector<std::string>{});
  for (const char kind : {'y', 'n', 'i'}) EXPECT_GT(counts[kind], 0) << "no " << kind << "_ case";
  for (const auto& answer : namedAnswers) EXPECT_TRUE(names.contains(std::string(answer.name))) << answer.name;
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
