// JSON documents a hostile or broken server may send as a reply's body: huge, deep,
// repetitive or malformed. Each must end in a clean result. (How long they take is measured in
// bench/, not here.)
#include <net/weather.hpp>

#include <gtest/gtest.h>

#include "../src/decoding/conditions_reply.hpp"
#include "support/invalid_utf8.hpp"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using Net::Weather::parseJsonDocument;
using Net::Weather::detail::decodeReplyBody;

constexpr std::size_t million = 1000000;

// A conditions document whose observation has `weather` and `temp` as given (JSON texts).
std::string conditionsWith(const std::string& weatherJson, const std::string& tempJson) {
  // Both arguments go in as raw JSON, so a string value has to bring its own quotes: "\"w\"" gives
  // "weather": "w", while the bare 1 gives "temp_f": 1.
  return R"({"current_observation": {"observation_time": "t", "weather": )" + weatherJson + R"(, "temp_f": )" +
         tempJson + R"(, "relative_humidity": "h", "wind_string": "w", "feelslike_string": "f"}})";
}

// Builds one flat object whose values count up from 0. With a count of 2 it is {"k0":0,"k1":1}, or
// {"k":0,"k":1} when sameKey is set. The count must be at least 1.
std::string manyMembers(std::size_t count, bool sameKey) {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) {
    text += sameKey ? "\"k\":" : "\"k" + std::to_string(i) + "\":";
    text += std::to_string(i) + ",";
  }
  // Each turn leaves a comma behind, and the last one becomes the closing brace. With no members
  // this would overwrite the opening brace instead.
  text.back() = '}';
  return text;
}

TEST(HostileDocument, DocumentsTheReaderRefuses) {
  struct Case {
    const char* name;
    // A function rather than a string, so that a document of up to 20,000,000 bytes exists only
    // during its own turn of the loop below.
    std::function<std::string()> make;
  };
  // The two documents with a raw NUL pass their lengths, 7 and 3, because a std::string built from
  // the literal alone would end at the NUL.
  const std::vector<Case> cases = {
      {"10,000,000 nested arrays", [] { return std::string(10 * million, '[') + std::string(10 * million, ']'); }},
      {"10,000,000 unclosed objects",
       [] {
         std::string text;
         for (std::size_t i = 0; i < 10 * million / 5; ++i) text += "{\"a\":";
         return text;
       }},
      {"exponent 1e999999999999", [] { return std::string("[1e999999999999]"); }},
      {"exponent 1e-999999999999", [] { return std::string("[1e-999999999999]"); }},
      {"raw NUL inside a string", [] { return std::string("[\"a\0b\"]", 7); }},
      {"NUL after the document", [] { return std::string("{}\0", 3); }},
      {"byte-order mark", [] { return std::string("\xef\xbb\xbf{}"); }},
      {"unpaired leading surrogate escape", [] { return std::string(R"(["\ud83d"])"); }},
      {"unpaired trailing surrogate escape", [] { return std::string(R"(["\ude00"])"); }},
      {"reversed surrogate escapes", [] { return std::string(R"(["\ude00\ud83d"])"); }},
      {"leading surrogate then a letter", [] { return std::string(R"(["\ud83dx"])"); }},
  };
  for (const auto& c : cases) {
    const std::string document = c.make();
    EXPECT_FALSE(parseJsonDocument(document)) << c.name;
    EXPECT_EQ(decodeReplyBody(document).observation, std::nullopt) << c.name;
  }
  // Invalid UTF-8 in a string, in a key and in a text of the observation.
  for (const auto& sequence : Net::Weather::testing::invalidUtf8Sequences()) {
    // The other fields of the conditions document are present and well formed, so only the
    // inserted bytes can be the cause of its refusal.
    for (const std::string& document : {"[\"" + sequence.bytes + "\"]", "{\"" + sequence.bytes + "\":1}",
                                        conditionsWith("\"" + sequence.bytes + "\"", "1")}) {
      EXPECT_FALSE(parseJsonDocument(document)) << sequence.name;
      EXPECT_EQ(decodeReplyBody(document).observation, std::nullopt) << sequence.name;
    }
  }
}

TEST(HostileDocument, AMillionMembersAndAMillionRepeatsOfOneKey) {
  const auto distinct = parseJsonDocument(manyMembers(million, false));
  ASSERT_TRUE(distinct);
  // The value equals the index in the key, so this shows that the last of the million members was
  // kept with its own number.
  EXPECT_EQ(distinct.value().asObject()->find("k999999")->asNumberText(), "999999");

  const auto repeated = parseJsonDocument(manyMembers(million, true));
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated.value().asObject()->find("k")->asNumberText(), "999999");  // the last one wins

  std::string temps = "{\"current_observation\": {";
  // The separator left by the last turn is what joins these members to observation_time in the
  // text appended next.
  for (std::size_t i = 0; i < million; ++i) temps += "\"temp_f\": " + std::to_string(i) + ", ";
  temps += R"("observation_time": "t", "weather": "w", "relative_humidity": "h", "wind_string": "wi",)"
           R"( "feelslike_string": "f"}})";
  const auto observation = decodeReplyBody(temps).observation;
  ASSERT_TRUE(observation);
  // Exact comparison works because a float holds every integer up to 16,777,216.
  EXPECT_EQ(observation->obsTemp(), 999999.0F);
}

TEST(HostileDocument, NumbersOfAMillionDigits) {
  // One 9 and 999,999 zeros: a million digits, far beyond the largest float of about 3.4e38.
  const std::string huge = "9" + std::string(million - 1, '0');
  const auto parsed = parseJsonDocument("[" + huge + "]");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed.value().arrayElement(0).asNumberText()->size(), million);

  const auto big = decodeReplyBody(conditionsWith("\"w\"", "-" + huge)).observation;
  ASSERT_TRUE(big);
  // Overflow keeps the sign and gives an infinity. It does not make the decoding fail.
  EXPECT_EQ(big->obsTemp(), -INFINITY);

  const auto tiny = decodeReplyBody(conditionsWith("\"w\"", "0." + std::string(million, '0') + "1")).observation;
  ASSERT_TRUE(tiny);
  // The value is far below the smallest positive float, so it rounds to zero and the observation
  // is still accepted.
  EXPECT_EQ(tiny->obsTemp(), 0.0F);

  // Many digits that still land inside the float range: rounded once, correctly.
  const auto precise = decodeReplyBody(conditionsWith("\"w\"", "72.5" + std::string(million, '0') + "1")).observation;
  ASSERT_TRUE(precise);
  // The final 1 puts the number just above 72.5. Neighbouring floats here are about 0.0000076
  // apart, so 72.5 is still the nearest.
  EXPECT_EQ(precise->obsTemp(), 72.5F);
}

TEST(HostileDocument, AHundredMegabyteString) {
  const std::string text(100 * million, 'x');
  const auto observation = decodeReplyBody(conditionsWith("\"" + text + "\"", "1")).observation;
  ASSERT_TRUE(observation);
  EXPECT_EQ(observation->obsWeather().size(), text.size());
}

TEST(HostileDocument, EscapedNulAndBoundaryCodePointsAreText) {
  // The raw literal hands the backslashes on to the reader. An escaped NUL is accepted as text,
  // unlike the raw NUL byte refused above.
  const auto observation = decodeReplyBody(conditionsWith(R"("a\u0000b \uffff \udbff\udfff")", "1")).observation;
  ASSERT_TRUE(observation);
  EXPECT_EQ(observation->obsWeather(), std::string("a\0b \xef\xbf\xbf \xf4\x8f\xbf\xbf", 12));
}

}  // namespace
