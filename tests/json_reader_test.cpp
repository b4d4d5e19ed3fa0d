#include <net/weather.hpp>

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <vector>

namespace {

using Net::Weather::JsonKind;
using Net::Weather::JsonValue;
using Net::Weather::parseJsonDocument;

JsonValue parsed(const std::string& text) {
  auto result = parseJsonDocument(text);
  EXPECT_TRUE(result) << text << ": " << (result ? "" : result.error());
  return result ? result.value() : JsonValue();
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, AcceptsRfc8259Documents) {
  struct Case {
    std::string text;
    JsonKind kind;
  };
  const std::vector<Case> cases = {
      {"{}", JsonKind::Object},
      {" \t\r\n{\"a\" : [1, -2.5e+3, true, false, null, \"s\", {}]} \n", JsonKind::Object},
      {"[]", JsonKind::Array},
      {"\"text\"", JsonKind::String},
      {"-0", JsonKind::Number},
      {"true", JsonKind::Boolean},
      {"null", JsonKind::Null},
      {"\"\\u00e9\\ud83d\\ude00\"", JsonKind::String},
      {"\"\xf0\x9f\x98\x80\"", JsonKind::String},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text).kind(), c.kind) << c.text;
}

TEST(JsonReader, RejectsWhatRfc8259DoesNotAllow) {
  const std::vector<std::string> cases = {
      "",
      "   ",
      "{",
      "[1,]",
      "{\"a\":1,}",
      "{'a':1}",
      "[01]",
      "[1.]",
      "[.5]",
      "[+1]",
      "[0x10]",
      "[NaN]",
      "[Infinity]",
      "[tru]",
      "/* comment */ {}",
      "{} // comment",
      "{} {}",
      "{}x",
      "\"tab\there\"",
      "\"bad \\x escape\"",
      "\"\\ud800\"",               // lone leading surrogate
      "\"\\udc00\"",               // lone trailing surrogate
      "\"\\ude00\\ud83d\"",        // reversed pair
      "\"\xff\"",                  // not UTF-8
      "\"\xc0\xaf\"",              // overlong
      "\"\xed\xa0\x80\"",          // encoded surrogate
      "\"\xf4\x90\x80\x80\"",      // past U+10FFFF
      "\"\xe2\x82\"",              // cut short
      std::string("\"a\0b\"", 5),  // raw NUL inside a string
      std::string("{}\0", 3),
      "\xef\xbb\xbf{}",   // byte-order mark
      "[1e99999999999]",  // exponent past the reader's range
  };
  for (const auto& text : cases) {
    const auto result = parseJsonDocument(text);
    EXPECT_FALSE(result) << text;
    if (!result) {
      EXPECT_TRUE(result.error().starts_with("JSON ")) << result.error();
    }
  }
}

TEST(JsonReader, FailureNamesTheProblemAndWhere) {
  const auto result = parseJsonDocument("{\"a\":1} x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "JSON extra data at byte 8");
}

TEST(JsonReader, NumbersKeepTheirExactText) {
  const std::vector<std::string> numbers = {"0",
                                            "-0",
                                            "72.5",
                                            "-1.50",
                                            "1E+2",
                                            "1e-7",
                                            "123456789012345678901234567890",
                                            "0.1000000000000000000000000000001",
                                            "1e999",
                                            std::string(2000, '9')};
  for (const auto& number : numbers) {
    EXPECT_EQ(parsed(number).asNumberText(), number);
    EXPECT_EQ(parsed("[" + number + "]").arrayElement(0).asNumberText(), number);
  }
}

TEST(JsonReader, ValuesOfEachKind) {
  const JsonValue array = parsed(R"([true, false, null, "x", 1, [2], {"k": "v"}])");
  ASSERT_EQ(array.arraySize(), 7U);
  EXPECT_EQ(array.arrayElement(0).asBoolean(), true);
  EXPECT_EQ(array.arrayElement(1).asBoolean(), false);
  EXPECT_TRUE(array.arrayElement(2).isNull());
  EXPECT_EQ(array.arrayElement(3).asString(), "x");
  EXPECT_EQ(array.arrayElement(4).asNumberText(), "1");
  EXPECT_EQ(array.arrayElement(5).arrayElement(0).asNumberText(), "2");
  EXPECT_EQ(array.arrayElement(6).asObject()->find("k")->asString(), "v");
  EXPECT_THROW((void)array.arrayElement(7), std::out_of_range);

  // Accessors of another kind give nothing.
  const JsonValue text = array.arrayElement(3);
  EXPECT_FALSE(text.asObject());
  EXPECT_FALSE(text.asNumberText());
  EXPECT_FALSE(text.asBoolean());
  EXPECT_EQ(text.arraySize(), 0U);
  EXPECT_FALSE(array.arrayElement(4).asString());
  EXPECT_TRUE(JsonValue().isNull());
}

TEST(JsonReader, StringsAreDecodedUtf8) {
  EXPECT_EQ(parsed(R"("a\"\\\/\b\f\n\r\t")").asString(), "a\"\\/\b\f\n\r\t");
  EXPECT_EQ(parsed(R"("\u0000")").asString(), std::string(1, '\0'));
  EXPECT_EQ(parsed(R"("\u00e9\u20ac")").asString(), "\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(parsed(R"("\ud83d\ude00")").asString(), "\xf0\x9f\x98\x80");
  const std::string longText(100000, 'z');
  EXPECT_EQ(parsed("\"" + longText + "\"").asString(), longText);
}

TEST(JsonReader, ObjectLookupIsExactAndTheLastRepeatWins) {
  const auto object = parsed(R"({"key": 1, "Key": 2, "nested": {"inner": 3}, "key": 4, "": 5})").asObject();
  ASSERT_TRUE(object);
  EXPECT_EQ(object->find("key")->asNumberText(), "4");
  EXPECT_EQ(object->find("Key")->asNumberText(), "2");
  EXPECT_EQ(object->find("")->asNumberText(), "5");
  EXPECT_FALSE(object->find("KEY"));
  EXPECT_FALSE(object->find("inner"));
  EXPECT_FALSE(object->find("key "));
  EXPECT_TRUE(object->contains("nested"));
  EXPECT_FALSE(parsed("{}").asObject()->contains(""));
  // A key with an escaped NUL is matched in full, not up to the NUL.
  const auto withNul = parsed(R"({"a\u0000b": 1})").asObject();
  EXPECT_TRUE(withNul->contains(std::string("a\0b", 3)));
  EXPECT_FALSE(withNul->contains("a"));
}

TEST(JsonReader, ValuesOutliveTheirParentAndCopiesShareTheDocument) {
  JsonValue inner;
  {
    const JsonValue root = parsed(R"({"a": {"b": ["deep"]}})");
    inner = root.asObject()->find("a")->asObject()->find("b")->arrayElement(0);
  }
  const JsonValue copy = inner;
  EXPECT_EQ(copy.asString(), "deep");
}

TEST(JsonReader, NestingUpToTheLimitParsesAndDeeperFailsCleanly) {
  EXPECT_EQ(parsed(nested(Net::Weather::maxJsonDepth)).kind(), JsonKind::Array);
  const auto tooDeep = parseJsonDocument(nested(Net::Weather::maxJsonDepth + 1));
  ASSERT_FALSE(tooDeep);
  EXPECT_EQ(tooDeep.error(), "JSON too deep at byte 512");
}

// AddressSanitizer makes every stack frame several times larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t sanitizerStackFactor = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t sanitizerStackFactor = 4;
#else
constexpr std::size_t sanitizerStackFactor = 1;
#endif
#else
constexpr std::size_t sanitizerStackFactor = 1;
#endif

// Parsing must not depend on a large stack: callers run it on small threads.
TEST(JsonReader, DeepDocumentsParseOnASmallStack) {
  struct Run {
    std::string text;
    bool accepted = false;
    bool rejected = false;
  };
  std::vector<Run> runs(3);
  runs[0].text = nested(Net::Weather::maxJsonDepth);
  runs[1].text = nested(500000);
  runs[2].text = std::string(500000, '[');
  for (auto& run : runs) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024 * sanitizerStackFactor);
    pthread_t thread;
    const auto body = [](void* argument) -> void* {
      auto& r = *static_cast<Run*>(argument);
      const auto result = parseJsonDocument(r.text);
      r.accepted = result.has_value();
      r.rejected = !result.has_value();
      return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, body, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
  }
  EXPECT_TRUE(runs[0].accepted);
  EXPECT_TRUE(runs[1].rejected);
  EXPECT_TRUE(runs[2].rejected);
}

TEST(JsonReader, LargeFlatDocuments) {
  std::string members = "{";
  for (int i = 0; i < 100000; ++i) members += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  members += "\"last\":true}";
  const auto object = parsed(members).asObject();
  ASSERT_TRUE(object);
  EXPECT_EQ(object->find("k99999")->asNumberText(), "99999");
  EXPECT_EQ(object->find("last")->asBoolean(), true);

  std::string elements = "[";
  for (int i = 0; i < 100000; ++i) elements += "[null],";
  elements += "0]";
  const JsonValue array = parsed(elements);
  EXPECT_EQ(array.arraySize(), 100001U);
  EXPECT_TRUE(array.arrayElement(99999).arrayElement(0).isNull());
}

}  // namespace
