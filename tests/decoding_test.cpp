/*
 * Feeds JSON texts through the library's two decoding steps, parseJsonDocument and then parseJSON,
 * and checks either the Observation that results or the exact failure message. Most tests start
 * from one valid object, kept as a list of member texts, and replace, remove or reorder members
 * before joining them into a document. A field is addressed by its position in that list, so the
 * helpers and the expected messages all rely on one shared order.
 */
#include <net/weather.hpp>

#include <gtest/gtest.h>

#include "support/decode_result_access.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Net::Weather::DecodeResult;
using Net::Weather::Observation;
using Net::Weather::parseJSON;
using Net::Weather::parseJsonDocument;

// The position of a key here is the field number passed to withMember and withoutMembers, so this
// order must match validMembers.
const std::vector<std::string> keys = {"observation_time",  "weather",     "temp_f",
                                       "relative_humidity", "wind_string", "feelslike_string"};

// The members of a valid observation object, in field order, as JSON texts.
std::vector<std::string> validMembers() {
  return {R"("observation_time": "Last Updated on March 4, 7:15 AM")",
          R"("weather": "Light Drizzle")",
          R"("temp_f": 51.8)",
          R"("relative_humidity": "87%")",
          R"("wind_string": "From the SW at 6 MPH")",
          R"("feelslike_string": "51.8 F / 11.0 C")"};
}

// Joins the members unchecked, so wrong kinds and unknown keys pass straight through. A text
// longer than the opening brace means a member is already written and a comma is due; an empty
// list gives {}.
std::string objectOf(const std::vector<std::string>& members) {
  std::string text = "{";
  for (const auto& member : members) text += (text.size() > 1 ? ", " : "") + member;
  return text + "}";
}

// A text that is not JSON at all is a mistake in the test's input, so it is reported here.
// Decoding then goes on with a default JsonValue, because a failed result has no value to pass on.
DecodeResult<Observation> decode(const std::string& json) {
  const auto document = parseJsonDocument(json);
  EXPECT_TRUE(document) << json;
  return parseJSON(document ? document.value() : Net::Weather::JsonValue());
}

// The placeholder for a success matches no expected message, so a text that decodes by mistake
// fails the caller's comparison and error() is never called on a success.
std::string failureOf(const std::string& json) {
  const auto result = decode(json);
  return result ? "(decoded)" : result.error();
}

// A valid object with one member replaced by `key: valueJson`.
std::string withMember(std::size_t field, const std::string& valueJson) {
  auto members = validMembers();
  // The value goes in as raw JSON, so a caller that wants a string must supply its quotes.
  members[field] = "\"" + keys[field] + "\": " + valueJson;
  return objectOf(members);
}

// The remaining members keep their order: {0, 5} leaves fields 1 to 4.
std::string withoutMembers(std::initializer_list<std::size_t> fields) {
  std::vector<std::string> members;
  const auto all = validMembers();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (std::find(fields.begin(), fields.end(), i) == fields.end()) members.push_back(all[i]);
  }
  return objectOf(members);
}

// The fallback is a negative ordinary number that no test expects, so a failed decode also fails
// the caller's check, including those for NaN and a clear sign bit.
float tempOf(const std::string& numberJson) {
  const auto result = decode(withMember(2, numberJson));
  EXPECT_TRUE(result) << numberJson;
  return result ? result.value().obsTemp() : -12345.0F;
}

TEST(Decoding, ValidObjectDecodesInFieldOrder) {
  const auto result = decode(objectOf(validMembers()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value(), Observation("Last Updated on March 4, 7:15 AM", "Light Drizzle", 51.8F, "87%",
                                        "From the SW at 6 MPH", "51.8 F / 11.0 C"));
}

TEST(Decoding, ExtraMembersAndMemberOrderPlayNoPart) {
  const auto expected = decode(objectOf(validMembers())).value();
  auto members = validMembers();
  std::reverse(members.begin(), members.end());
  // In the reversed list this falls between wind_string and relative_humidity, so a nested value
  // of no interest has to be skipped midway.
  members.insert(members.begin() + 2, R"("station": {"id": "KXYZ", "elevation": [1, 2, null]})");
  members.push_back(R"("temp_c": 11.0)");
  // Differs from a real key only in case and holds a number; matching it as weather would make
  // decoding fail.
  members.push_back(R"("Weather": 12)");
  const auto result = decode(objectOf(members));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value(), expected);
}

TEST(Decoding, MissingKeyMessagesAreExact) {
  const std::vector<std::string> messages = {
      R"(key "observation_time" not present)", R"(key "weather" not present)",
      R"(key "temp_f" not present)",           R"(key "relative_humidity" not present)",
      R"(key "wind_string" not present)",      R"(key "feelslike_string" not present)"};
  for (std::size_t field = 0; field < keys.size(); ++field) {
    EXPECT_EQ(failureOf(withoutMembers({field})), messages[field]);
  }
  // With every key missing, only the first field is reported.
  EXPECT_EQ(failureOf("{}"), messages[0]);
}

TEST(Decoding, TheFirstFailureInFieldOrderDecides) {
  struct Case {
    std::string json;
    std::string message;
  };
  auto weatherNumberNoTemp = validMembers();
  weatherNumberNoTemp[1] = R"("weather": 3)";
  // Erasing after the replacement keeps the index valid: position 2 is still temp_f. The wrong
  // kind in weather must then win over the missing field behind it.
  weatherNumberNoTemp.erase(weatherNumberNoTemp.begin() + 2);
  auto timeWrongNoWeather = validMembers();
  timeWrongNoWeather[0] = R"("observation_time": null)";
  timeWrongNoWeather.erase(timeWrongNoWeather.begin() + 1);
  auto allWrong = validMembers();
  // An array is wrong for temp_f too, which would say "expected Float"; the expected message
  // therefore comes from a text field.
  for (std::size_t i = 0; i < keys.size(); ++i) allWrong[i] = "\"" + keys[i] + "\": []";
  const std::vector<Case> cases = {
      {withoutMembers({0, 5}), R"(key "observation_time" not present)"},
      {withoutMembers({1, 2}), R"(key "weather" not present)"},
      {objectOf(weatherNumberNoTemp), "expected String, found Number"},
      {objectOf(timeWrongNoWeather), "expected String, found Null"},
      {objectOf(allWrong), "expected String, found Array"},
      {withoutMembers({3, 4, 5}), R"(key "relative_humidity" not present)"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureOf(c.json), c.message) << c.json;
}

TEST(Decoding, TextFieldsAcceptOnlyStrings) {
  const std::vector<std::pair<std::string, std::string>> wrongKinds = {
      {"null", "Null"},     {"0", "Number"},      {"-1.5e3", "Number"}, {"true", "Boolean"},
      {"false", "Boolean"}, {"[\"x\"]", "Array"}, {"{}", "Object"}};
  // Field 2 is left out because temp_f accepts numbers and null.
  for (std::size_t field : {0U, 1U, 3U, 4U, 5U}) {
    for (const auto& [json, kind] : wrongKinds) {
      EXPECT_EQ(failureOf(withMember(field, json)), "expected String, found " + kind) << keys[field] << json;
    }
  }
}

TEST(Decoding, TemperatureAcceptsOnlyNumbersAndNull) {
  const std::vector<std::pair<std::string, std::string>> wrongKinds = {
      {"\"72.5\"", "String"}, {"\"\"", "String"}, {"true", "Boolean"}, {"[72.5]", "Array"}, {"{}", "Object"}};
  for (const auto& [json, kind] : wrongKinds) {
    EXPECT_EQ(failureOf(withMember(2, json)), "expected Float, found " + kind) << json;
  }
  // NaN is unequal even to itself, so an equality check could not be used.
  EXPECT_TRUE(std::isnan(tempOf("null")));
  EXPECT_FALSE(std::signbit(tempOf("null")));
}

TEST(Decoding, TemperatureIsTheNearestFloatOfTheExactDecimal) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string json;
    float expected;
  };
  // Magnitudes beyond the float range become infinity or zero with the sign kept, and are not
  // failures, however large the exponent. 16777219 lies halfway between 16777218 and 16777220 and
  // goes to the latter, whose significand is even.
  const std::vector<Case> cases = {
      {"72", 72.0F},
      {"-40", -40.0F},
      {"0", 0.0F},
      {"51.8", 51.8F},
      {"1E2", 100.0F},
      {"16777217", 16777216.0F},  // halfway, to even
      {"16777219", 16777220.0F},
      // Just above the midpoint of 1 and the next float: a double would land on
      // the midpoint itself and then round to even, giving 1.
      {"1.00000005960464477550", 1.00000012F},
      {"3.4028235e38", std::numeric_limits<float>::max()},
      {"1e-45", std::numeric_limits<float>::denorm_min()},
      {"1e-40", 1e-40F},
      {"3.5e38", inf},
      {"1e39", inf},
      {"-1e39", -inf},
      {"1e308", inf},
      {"123456789012345678901234567890123456789012345678901234567890", inf},
      {"1e-46", 0.0F},
      {"1e-400", 0.0F},
      {"0.000000000000000000000000000000000000000000000000000001", 0.0F},
      {"-1e-400", -0.0F},
      {"1e999999999", inf},
      {"-1e999999999", -inf},
      {"1e-999999999", 0.0F},
      {"0e999999999", 0.0F},
      {"-0", -0.0F},
  };
  for (const auto& c : cases) {
    const float value = tempOf(c.json);
    EXPECT_EQ(value, c.expected) << c.json;
    // Equality treats 0.0 and -0.0 as the same, so the sign needs its own check.
    EXPECT_EQ(std::signbit(value), std::signbit(c.expected)) << c.json;
  }
}

TEST(Decoding, TextsAreTakenWhole) {
  // The raw literal leaves the escapes for the JSON reader. The surrogate pair d83c df27 is the
  // single code point U+1F327, four bytes in UTF-8, and the outer spaces must survive.
  const auto result = decode(withMember(1, R"("  \ud83c\udf27\ufe0f rain \u00e9 \"q\"  ")"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result.value().obsWeather(), "  \xf0\x9f\x8c\xa7\xef\xb8\x8f rain \xc3\xa9 \"q\"  ");
  // An empty string is a value of its own, not a missing member.
  const auto empty = decode(withMember(4, R"("")"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.value().obsWind(), "");
}

TEST(Decoding, KeysDifferingOnlyInCaseAreNotPresent) {
  auto members = validMembers();
  members[3] = R"("Relative_Humidity": "87%")";
  EXPECT_EQ(failureOf(objectOf(members)), R"(key "relative_humidity" not present)");
  members[3] = R"("RELATIVE_HUMIDITY": "87%")";
  EXPECT_EQ(failureOf(objectOf(members)), R"(key "relative_humidity" not present)");
}

TEST(Decoding, NonObjectsFailAsNotAJsonObject) {
  const std::string valid = objectOf(validMembers());
  // A valid object inside an array is not unwrapped, and a string that holds an object's text is
  // not parsed again.
  const std::vector<std::string> cases = {"[" + valid + "]", "[]", R"("{\"weather\": \"x\"}")", "72.5", "true", "null"};
  for (const auto& json : cases) EXPECT_EQ(failureOf(json), "not a JSON object") << json;
  EXPECT_EQ(parseJSON(Net::Weather::JsonValue()).error(), "not a JSON object");
}

TEST(Decoding, ResultAccessOfTheWrongHalfThrows) {
  const auto failure = decode("{}");
  const auto success = decode(objectOf(validMembers()));
  // The helper returns the accesses that failed to throw, so an empty list means each one it tried
  // did.
  EXPECT_EQ(Net::Weather::testing::wrongHalfAccessesThatDoNotThrow(failure, success), std::vector<std::string>{});
  EXPECT_EQ(success->obsWeather(), "Light Drizzle");
}

}  // namespace
