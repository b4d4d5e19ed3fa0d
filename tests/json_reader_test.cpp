/*
 * Runs parseJsonDocument on small texts and compares what comes back: a JsonValue to walk, or one
 * line of error text with a zero-based byte offset. Tests of accepted input go mostly through a
 * helper that unwraps the result, while tests of refused input look at the result itself and check
 * that it failed before they read its message. From the root, values are reached by arrayElement,
 * asObject and find, and several tests let the root go first, since values, members and iterators
 * must keep the parsed document alive by themselves. The rest covers nesting depth on a small
 * thread stack and documents with about 100,000 entries.
 */
#include <net/weather.hpp>

#include <gtest/gtest.h>

#include "support/invalid_utf8.hpp"

#include <pthread.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <ranges>
#include <string>
#include <utility>
#include <vector>

namespace {

using Net::Weather::JsonKind;
using Net::Weather::JsonValue;
using Net::Weather::parseJsonDocument;

// A failed parse is recorded without ending the test, and the caller gets a default JsonValue,
// which is null. Tests that then dereference an accessor's result therefore rely on the text being
// valid.
JsonValue parsed(const std::string& text) {
  auto result = parseJsonDocument(text);
  EXPECT_TRUE(result) << text << ": " << (result ? "" : result.error());
  return result ? result.value() : JsonValue();
}

// Balanced empty arrays: nested(2) gives "[[]]", so the text is twice `depth` bytes long.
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
  // The two texts holding a raw NUL are built with an explicit length, because construction from a
  // plain literal would stop at the NUL and test a shorter text.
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
      std::string("\"a\0b\"", 5),  // raw NUL inside a string
      std::string("{}\0", 3),
      "\xef\xbb\xbf{}",   // byte-order mark
      "[1e99999999999]",  // exponent past the reader's range
  };
  for (const auto& text : cases) {
    const auto result = parseJsonDocument(text);
    EXPECT_FALSE(result) << text;
    if (!result) {
      // Only the common prefix is checked here; exact problems and offsets belong to
      // FailureNamesTheProblemAndWhere.
      EXPECT_TRUE(result.error().starts_with("JSON ")) << result.error();
    }
  }
  // Not UTF-8 inside a string: a syntax error at the first byte that cannot stand.
  for (const auto& sequence : Net::Weather::testing::invalidUtf8Sequences()) {
    // The quotes put the bad bytes inside a string, so it is the decoding of string content that
    // has to refuse them.
    const auto result = parseJsonDocument("\"" + sequence.bytes + "\"");
    EXPECT_FALSE(result) << sequence.name;
    if (!result) {
      EXPECT_TRUE(result.error().starts_with("JSON syntax error at byte ")) << sequence.name << ": " << result.error();
    }
  }
}

TEST(JsonReader, FailureNamesTheProblemAndWhere) {
  const auto result = parseJsonDocument("{\"a\":1} x");
  ASSERT_FALSE(result);
  // The object fills bytes 0 to 6 and the space is byte 7, so the offset is that of the "x"
  // itself, not of the end of the document.
  EXPECT_EQ(result.error(), "JSON extra data at byte 8");

  // One form, "JSON <problem> at byte <offset>", with the word JSON said once.
  struct Case {
    std::string text, message;
  };
  const std::vector<Case> cases = {
      {"", "JSON ends early at byte 0"},
      {"   ", "JSON ends early at byte 3"},
      {"{\"a\": [1, 2", "JSON ends early at byte 11"},
      {"[1,]", "JSON syntax error at byte 3"},
      {"{\"a\" 1}", "JSON syntax error at byte 5"},
      {"\"\xff\"", "JSON syntax error at byte 1"},
      {"\"\\ud800\\u0041\"", "JSON unpaired surrogate escape at byte 9"},
      {"\"\\udc00\"", "JSON unpaired surrogate escape at byte 7"},
      {"\"\\u00zz\"", "JSON expected hex digit at byte 5"},
      {"[1e99999999999]", "JSON exponent overflow at byte 12"},
  };
  for (const auto& c : cases) {
    const auto failure = parseJsonDocument(c.text);
    // An assertion that ends the test, because error() may be read only from a failed result. The
    // first case that parses therefore hides the cases after it.
    ASSERT_FALSE(failure) << c.text;
    EXPECT_EQ(failure.error(), c.message) << c.text;
  }
}

// A number the text stops inside ends early wherever it stops; one that goes on with
// a byte no number may hold is a syntax error at that byte.
TEST(JsonReader, ANumberCutOffByTheEndEndsEarly) {
  struct Case {
    std::string text, message;
  };
  // The same prefix appears with and without a following byte: "1." stops at its length, 2, while
  // "[1.]" has a "]" at byte 3 where a digit must stand. Inside an open array or object the
  // message is still that of the early end, with the offset counted from the start of the whole
  // text.
  const std::vector<Case> cases = {
      {"-", "JSON ends early at byte 1"},          {"1.", "JSON ends early at byte 2"},
      {"-0.", "JSON ends early at byte 3"},        {"1e", "JSON ends early at byte 2"},
      {"1E", "JSON ends early at byte 2"},         {"1e+", "JSON ends early at byte 3"},
      {"1.5e", "JSON ends early at byte 4"},       {"1.5E-", "JSON ends early at byte 5"},
      {"[1.", "JSON ends early at byte 3"},        {"[-", "JSON ends early at byte 2"},
      {"{\"a\":1e-", "JSON ends early at byte 8"}, {"{\"a\":-", "JSON ends early at byte 6"},
      {"1.a", "JSON syntax error at byte 2"},      {"[1.]", "JSON syntax error at byte 3"},
      {"1e+]", "JSON syntax error at byte 3"},     {"-a", "JSON syntax error at byte 1"},
      {"0.e1", "JSON syntax error at byte 2"},     {"[1e-,", "JSON syntax error at byte 4"},
  };
  for (const auto& c : cases) {
    const auto failure = parseJsonDocument(c.text);
    ASSERT_FALSE(failure) << c.text;
    EXPECT_EQ(failure.error(), c.message) << c.text;
  }
}

TEST(JsonReader, NumbersKeepTheirExactText) {
  // These would change if the reader went through a double: "-1.50" would lose its zero, the
  // 30-digit integer its last digits, and 1e999 would overflow. An exponent of three digits is
  // kept as text, unlike the eleven-digit one that the rejection tests use.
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
    // Alone, the number is ended by the end of the text; in the array, by a "]". Both ways of
    // ending must leave the same text.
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
  // An index past the end throws, whereas asking a value for the wrong kind gives an empty result.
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
  // Raw string literals leave the backslashes for the JSON reader to decode, not the C++ compiler.
  EXPECT_EQ(parsed(R"("a\"\\\/\b\f\n\r\t")").asString(), "a\"\\/\b\f\n\r\t");
  EXPECT_EQ(parsed(R"("\u0000")").asString(), std::string(1, '\0'));
  EXPECT_EQ(parsed(R"("\u00e9\u20ac")").asString(), "\xc3\xa9\xe2\x82\xac");
  // The surrogate pair joins into one code point: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, which
  // takes four bytes in UTF-8. Encoding each half by itself would give six.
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
  // Lookup covers the object's own members only; "inner" belongs to the object under "nested".
  EXPECT_FALSE(object->find("inner"));
  EXPECT_FALSE(object->find("key "));
  EXPECT_TRUE(object->contains("nested"));
  EXPECT_FALSE(parsed("{}").asObject()->contains(""));
  // A key with an escaped NUL is matched in full, not up to the NUL.
  const auto withNul = parsed(R"({"a\u0000b": 1})").asObject();
  EXPECT_TRUE(withNul->contains(std::string("a\0b", 3)));
  EXPECT_FALSE(withNul->contains("a"));
}

TEST(JsonReader, ObjectMembersIterateInDocumentOrderRepeatsIncluded) {
  const JsonValue root = parsed(R"({"b": 1, "a": "x", "b": 2, "nested": {"inner": true}, "": null})");
  const auto object = root.asObject();
  ASSERT_TRUE(object);
  // Checked at compile time: a forward range may be walked more than once, which this test does
  // with the same object.
  static_assert(std::ranges::forward_range<Net::Weather::JsonObject>);
  static_assert(std::ranges::sized_range<Net::Weather::JsonObject>);
  // Both members named "b" count, and the member inside "nested" does not.
  EXPECT_EQ(object->size(), 5U);
  EXPECT_FALSE(object->empty());

  std::vector<std::pair<std::string, JsonKind>> members;
  for (const auto& [key, value] : *object) members.emplace_back(key, value.kind());
  const std::vector<std::pair<std::string, JsonKind>> expected = {{"b", JsonKind::Number},
                                                                  {"a", JsonKind::String},
                                                                  {"b", JsonKind::Number},
                                                                  {"nested", JsonKind::Object},
                                                                  {"", JsonKind::Null}};
  EXPECT_EQ(members, expected);
  // Iteration shows both members named "b"; find gives the last.
  const auto first = *object->begin();
  EXPECT_EQ(first.value.asNumberText(), "1");
  EXPECT_EQ(object->find("b")->asNumberText(), "2");
  EXPECT_EQ(std::ranges::count_if(*object, [](const Net::Weather::JsonMember& m) { return m.key == "b"; }), 2);
  EXPECT_EQ(std::ranges::distance(*object), 5);

  // Position 3 counts the repeat too: b, a, b, nested.
  const auto nested = std::next(object->begin(), 3);
  EXPECT_EQ((*nested).key, "nested");
  const auto inner = (*nested).value.asObject();
  ASSERT_TRUE(inner);
  ASSERT_EQ(inner->size(), 1U);
  EXPECT_EQ((*inner->begin()).key, "inner");
  EXPECT_EQ((*inner->begin()).value.asBoolean(), true);

  const auto empty = parsed("{}").asObject();
  EXPECT_EQ(empty->size(), 0U);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(empty->begin(), empty->end());
}

TEST(JsonReader, MembersKeepTheirDocumentAlive) {
  Net::Weather::JsonMember member;
  {
    // The parsed root is a temporary and the object ends with this block, so afterwards only
    // `member` can be holding the document.
    const auto object = parsed(R"({"key": "value"})").asObject();
    member = *object->begin();
  }
  EXPECT_EQ(member.key, "key");
  EXPECT_EQ(member.value.asString(), "value");
}

TEST(JsonReader, IteratorsOutliveTheirObject) {
  // Default-constructed first, so that they can be declared outside the block and assigned within
  // it.
  Net::Weather::JsonMemberIterator member;
  Net::Weather::JsonMemberIterator end;
  {
    const auto object = parsed(R"({"k": 1, "l": 2})").asObject();
    member = object->begin();
    end = object->end();
  }
  ASSERT_NE(member, end);
  EXPECT_EQ((*member).key, "k");
  EXPECT_EQ((*++member).value.asNumberText(), "2");
  EXPECT_EQ(++member, end);
}

TEST(JsonReader, ValuesOutliveTheirParentAndCopiesShareTheDocument) {
  JsonValue inner;
  {
    const JsonValue root = parsed(R"({"a": {"b": ["deep"]}})");
    // Each object along this chain is a temporary gone by the end of the statement, and `root`
    // goes at the closing brace.
    inner = root.asObject()->find("a")->asObject()->find("b")->arrayElement(0);
  }
  const JsonValue copy = inner;
  EXPECT_EQ(copy.asString(), "deep");
}

TEST(JsonReader, NestingUpToTheLimitParsesAndDeeperFailsCleanly) {
  EXPECT_EQ(parsed(nested(Net::Weather::maxJsonDepth)).kind(), JsonKind::Array);
  const auto tooDeep = parseJsonDocument(nested(Net::Weather::maxJsonDepth + 1));
  ASSERT_FALSE(tooDeep);
  // Offsets start at 0, so byte 512 is the 513th "[". The number is written out here and in
  // DeepDocumentsParseOnASmallStack, so a change to maxJsonDepth has to be carried into both.
  EXPECT_EQ(tooDeep.error(), "JSON too deep at byte 512");
}

// AddressSanitizer makes every stack frame several times larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t sanitizerStackFactor = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__. The check
// is nested because a preprocessor without __has_feature could not parse it in the same condition
// as the defined() test.
constexpr std::size_t sanitizerStackFactor = 4;
#else
constexpr std::size_t sanitizerStackFactor = 1;
#endif
#else
constexpr std::size_t sanitizerStackFactor = 1;
#endif

// How many arrays `value` holds one inside the other, each the only element of the
// one around it.
std::size_t nestedArrays(JsonValue value) {
  std::size_t depth = 0;
  while (value.kind() == JsonKind::Array) {
    ++depth;
    // An empty array is the innermost one: for "[[]]" the first pass counts 1 and steps in, the
    // second counts 2 and stops here. Stopping also keeps arrayElement(0) from throwing.
    if (value.arraySize() != 1) break;
    // Replaces the parent by its own element, which works because a value keeps its document
    // alive. The loop uses no stack per level.
    value = value.arrayElement(0);
  }
  return depth;
}

// Parsing must not depend on a large stack: callers run it on small threads.
TEST(JsonReader, DeepDocumentsParseOnASmallStack) {
  // Carries the text into the thread and the result back out.
  struct Run {
    std::string name, text;
    std::string failure;  // the message expected, or "" for a document parsed in full
    // Stays empty until the thread has stored a result, which tells a parse that never ran from
    // one that failed.
    std::optional<Net::Weather::DecodeResult<JsonValue>> result;
  };
  // At 500,000 levels a 256 KiB stack has about half a byte per level, so any recursion that
  // followed the brackets all the way would overflow it. The unclosed text must fail for its depth
  // before its missing end is noticed.
  std::vector<Run> runs = {
      {"at the limit", nested(Net::Weather::maxJsonDepth), "", std::nullopt},
      {"far past the limit", nested(500000), "JSON too deep at byte 512", std::nullopt},
      {"far past the limit and unclosed", std::string(500000, '['), "JSON too deep at byte 512", std::nullopt},
  };
  for (auto& run : runs) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 256 KiB normally, 1 MiB with the sanitizer's factor of 4. An overflow would crash the whole
    // test program, not fail one expectation.
    pthread_attr_setstacksize(&attributes, 256 * 1024 * sanitizerStackFactor);
    pthread_t thread;
    // Captures nothing, since only such a lambda converts to the function pointer pthread_create
    // takes; the Run comes in through the argument.
    const auto body = [](void* argument) -> void* {
      auto& r = *static_cast<Run*>(argument);
      r.result = parseJsonDocument(r.text);
      return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, body, &run), 0);
    // Joining before the loop moves on makes the stored result visible to this thread and keeps
    // `run` valid for as long as the other thread uses it.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
  }
  for (const auto& run : runs) {
    if (!run.result) {
      ADD_FAILURE() << run.name << ": the thread did not parse";
      continue;
    }
    const auto& result = *run.result;
    if (run.failure.empty()) {
      // A failed parse counts as depth 0, which cannot equal the limit, so it is reported without
      // dereferencing a result that holds no value.
      EXPECT_EQ(result ? nestedArrays(*result) : std::size_t{0}, Net::Weather::maxJsonDepth)
          << run.name << ": " << (result ? "" : result.error());
    } else {
      EXPECT_EQ(result ? std::string("parsed") : result.error(), run.failure) << run.name;
    }
  }
}

TEST(JsonReader, LargeFlatDocuments) {
  std::string members = "{";
  // Every generated member ends in a comma, so the text needs one more member after the loop to be
  // valid JSON.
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
  // 100,000 copies of [null] and the closing 0. Index 99999 is thus the last [null], reached past
  // all the others.
  EXPECT_EQ(array.arraySize(), 100001U);
  EXPECT_TRUE(array.arrayElement(99999).arrayElement(0).isNull());
}

}  // namespace
