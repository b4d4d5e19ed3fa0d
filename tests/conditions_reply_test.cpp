// The reply decoding keeps only what the observation needs. It must still answer
// exactly as decoding the whole document would.
#include <net/weather.hpp>

#include <gtest/gtest.h>

#include "../src/client/conditions_reply.hpp"
#include "../src/decoding/observation_fields.hpp"
#include "../src/json/document.hpp"
#include "../src/json/reader.hpp"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using Net::Weather::detail::decodeConditionsReply;
using Net::Weather::detail::observationFromDocument;

std::optional<Net::Weather::Observation> fromWholeDocument(const std::string& body) {
  const auto document = Net::Weather::parseJsonDocument(body);
  return document ? observationFromDocument(document.value()) : std::nullopt;
}

// The form of an optional result, so that NaN temperatures compare equal.
std::string describe(const std::optional<Net::Weather::Observation>& observation) {
  return observation ? Net::Weather::show(*observation) : "absent";
}

const std::string six =
    R"("observation_time": "t", "weather": "w", "temp_f": 1.5, "relative_humidity": "h", "wind_string": "wi",)"
    R"( "feelslike_string": "f")";

TEST(ConditionsReply, AnswersAsTheWholeDocumentWould) {
  struct Case {
    std::string body;
    bool present;
  };
  const std::vector<Case> cases = {
      {"{\"current_observation\": {" + six + "}}", true},
      {"{\"a\": {\"current_observation\": {" + six + "}}, \"current_observation\": {" + six + ", \"x\": [1]}}", true},
      {"{\"current_observation\": {" + six + "}, \"current_observation\": null}", false},  // the last one wins
      {"{\"current_observation\": null, \"current_observation\": {" + six + "}}", true},
      {"{\"current_observation\": {" + six + ", \"temp_f\": [1]}}", false},
      {"{\"current_observation\": {" + six + ", \"temp_f\": {\"v\": 1}}}", false},
      {"{\"current_observation\": {" + six + ", \"temp_f\": null}}", true},
      {"{\"current_observation\": {" + six + ", \"weather\": {}}}", false},
      {"{\"current_observation\": {\"weather\": [[[{\"temp_f\": 1}]]], " + six + "}}", true},
      {"{\"current_observation\": {" + six + "}, \"tail\": [{\"deep\": [1, {\"x\": \"y\"}]}]}", true},
      {"{\"current_observation\": [{" + six + "}]}", false},
      {"{\"current_observation\": \"{}\"}", false},
      {"[{\"current_observation\": {" + six + "}}]", false},
      {"{\"current_observation\": {" + six + "}", false},                // cut short
      {"{\"current_observation\": {" + six + "}} []", false},            // trailing value
      {"{\"x\": [1,], \"current_observation\": {" + six + "}}", false},  // invalid where it is not kept
      {"{\"x\": \"\\ud800\", \"current_observation\": {" + six + "}}", false},
      {"{\"current_observation\": {\"weather\\u0000\": 1, " + six + "}}", true},
      {"{\"current_\\u006fbservation\": {" + six + "}}", true},  // an escaped key is the same key
      {"\"text\"", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto pruned = decodeConditionsReply(c.body);
    EXPECT_EQ(pruned.has_value(), c.present) << c.body;
    EXPECT_EQ(describe(pruned), describe(fromWholeDocument(c.body))) << c.body;
  }
}

TEST(ConditionsReply, KeptTextsAndNumbersAreExact) {
  const auto observation = decodeConditionsReply(
      R"({"skip": "\u00e9", "current_observation": {"observation_time": "a\"b", "weather": "\ud83d\ude00",)"
      R"( "temp_f": -0.0, "relative_humidity": "", "wind_string": "x\\y", "feelslike_string": "z", "n": 3}})");
  ASSERT_TRUE(observation);
  EXPECT_EQ(observation->obsTime(), "a\"b");
  EXPECT_EQ(observation->obsWeather(), "\xf0\x9f\x98\x80");
  EXPECT_TRUE(std::signbit(observation->obsTemp()));
  EXPECT_EQ(observation->obsWind(), "x\\y");
}

TEST(ConditionsReply, PrunedParseFailsExactlyWhenTheWholeParseFails) {
  const std::vector<std::string> bodies = {"{}",
                                           "[]",
                                           "{\"a\": [1, 2}",
                                           "{\"current_observation\": tru}",
                                           std::string(600, '[') + std::string(600, ']'),
                                           "{\"a\":1}{"};
  const Net::Weather::detail::JsonPruning pruning{"current_observation", {}};
  for (const auto& body : bodies) {
    const auto whole = Net::Weather::parseJsonDocument(body);
    const auto pruned = Net::Weather::detail::parseJsonDocumentPruned(body, pruning);
    ASSERT_EQ(pruned.has_value(), whole.has_value()) << body;
    if (!whole) {
      EXPECT_EQ(pruned.error(), whole.error()) << body;
    }
  }
}

// A member or key repeated any number of times leaves one copy of what is kept: a
// replaced member's nodes and texts do not stay in the document.
TEST(ConditionsReply, RepeatsDoNotGrowThePrunedDocument) {
  const auto repeatedMembers = [](std::size_t times) {
    std::string body = "{";
    for (std::size_t i = 0; i < times; ++i) {
      body += R"("current_observation": {"observation_time": "t)" + std::to_string(i) +
              R"(", "weather": "w", )"
              R"("temp_f": )" +
              std::to_string(i) +
              R"(, "relative_humidity": "h", "wind_string": "wi", )"
              R"("feelslike_string": "f", "other": [1, {"a": "b"}]}, "ignored": "x", )";
    }
    return body + R"("last": 0})";
  };
  const auto repeatedKeys = [](std::size_t times) {
    std::string body = R"({"current_observation": {)";
    for (std::size_t i = 0; i < times; ++i) {
      body += R"("temp_f": )" + std::to_string(i) + R"(, "weather": "w)" + std::to_string(i) + R"(", )";
    }
    return body +
           R"("observation_time": "t", "relative_humidity": "h", "wind_string": "wi", "feelslike_string": "f"}})";
  };
  const Net::Weather::detail::JsonPruning pruning{"current_observation", Net::Weather::detail::observationKeys};
  const auto documentBytes = [&](const std::string& body) {
    const auto document = Net::Weather::detail::parseJsonDocumentPruned(body, pruning);
    EXPECT_TRUE(document) << document.error();
    return document ? Net::Weather::detail::JsonDocument::bytesOf(document.value()) : 0;
  };
  for (const auto& make : {std::function<std::string(std::size_t)>(repeatedMembers),
                           std::function<std::string(std::size_t)>(repeatedKeys)}) {
    const std::size_t once = documentBytes(make(1));
    const std::string many = make(20000);
    EXPECT_LE(documentBytes(many), 4 * once) << many.substr(0, 80);
    // The last repeat is the one kept.
    EXPECT_EQ(describe(decodeConditionsReply(many)), describe(fromWholeDocument(many)));
  }
}

}  // namespace
