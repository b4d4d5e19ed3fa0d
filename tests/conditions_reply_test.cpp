// The reply decoding keeps only what the observation needs. It must still answer
// exactly as decoding the whole document would.
#include <net/weather.hpp>

#include <gtest/gtest.h>

#include "../src/decoding/conditions_reply.hpp"
#include "../src/decoding/observation_fields.hpp"
#include "../src/json/member_capture.hpp"
#include "support/whole_document_decoding.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

// Every allocation in this binary is counted, to find the most heap a decode holds.
// (GCC takes the replaced operators' malloc and free for a mismatch.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {

class HeapCount {
 public:
  void add(void* p) {
    const std::size_t now = live_ += malloc_usable_size(p);
    std::size_t peak = peak_.load();
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
  }
  void remove(void* p) { live_ -= malloc_usable_size(p); }
  // Starts a new peak at the heap held now, which it returns.
  std::size_t startPeak() {
    peak_ = live_.load();
    return peak_;
  }
  [[nodiscard]] std::size_t peak() const { return peak_; }

 private:
  std::atomic<std::size_t> live_{0};
  std::atomic<std::size_t> peak_{0};
};

HeapCount heapCount;

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  heapCount.add(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  heapCount.remove(p);
  std::free(p);
}
void operator delete(void* p, std::size_t /*size*/) noexcept { operator delete(p); }

namespace {

using Net::Weather::detail::decodeReplyBody;
using Net::Weather::testing::answerOf;
using Net::Weather::testing::decodeWholeDocument;

const std::string six =
    R"("observation_time": "t", "weather": "w", "temp_f": 1.5, "relative_humidity": "h", "wind_string": "wi",)"
    R"( "feelslike_string": "f")";

TEST(ConditionsReply, AnswersAsTheWholeDocumentWould) {
  std::string longEscaped;
  for (int i = 0; i < 3000; ++i) longEscaped += "a\\u00e9";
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
      // Texts with escapes longer than the parser's buffer arrive in parts.
      {"{\"current_observation\": {" + six + ", \"weather\": \"" + longEscaped + "\"}}", true},
      {"{\"current_observation\": {" + six + ", \"" + longEscaped + "\": 1}}", true},
      {"{\"" + longEscaped + "\": 1, \"current_observation\": {" + six + "}}", true},
  };
  for (const auto& c : cases) {
    const auto pruned = decodeReplyBody(c.body);
    EXPECT_EQ(pruned.observation.has_value(), c.present) << c.body;
    EXPECT_EQ(answerOf(pruned), answerOf(decodeWholeDocument(c.body))) << c.body;
  }
}

// The six members the decoder reads, all but `missing`.
std::string sixWithout(const std::string& missing) {
  const std::vector<std::pair<std::string, std::string>> members = {
      {"observation_time", R"("t2")"},  {"weather", R"("w2")"},      {"temp_f", "2.5"},
      {"relative_humidity", R"("h2")"}, {"wind_string", R"("wi2")"}, {"feelslike_string", R"("f2")"}};
  std::string text;
  for (const auto& [key, value] : members) {
    if (key == missing) continue;
    if (!text.empty()) text += ", ";
    text += "\"" + key + "\": " + value;
  }
  return text;
}

// Of a repeated "current_observation" only the last counts: nothing the earlier one
// held stands in for a key the later one lacks.
TEST(ConditionsReply, ALaterObservationReplacesAllTheEarlierOneHeld) {
  struct Case {
    std::string later;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"{" + sixWithout("observation_time") + "}", R"(key "observation_time" not present)"},
      {"{" + sixWithout("temp_f") + "}", R"(key "temp_f" not present)"},
      {"{" + sixWithout("feelslike_string") + "}", R"(key "feelslike_string" not present)"},
      {"{}", R"(key "observation_time" not present)"},
      {"{\"x\": {" + six + "}}", R"(key "observation_time" not present)"},
  };
  for (const auto& c : cases) {
    for (const std::string& between : {std::string(), std::string(R"("other": [1], )")}) {
      const std::string body =
          "{\"current_observation\": {" + six + "}, " + between + "\"current_observation\": " + c.later + "}";
      const auto reply = decodeReplyBody(body);
      EXPECT_EQ(reply.observation, std::nullopt) << body;
      EXPECT_EQ(reply.failure, c.failure) << body;
      EXPECT_EQ(answerOf(reply), answerOf(decodeWholeDocument(body))) << body;
    }
  }
  // And the later one's values are the ones kept.
  const auto kept =
      decodeReplyBody("{\"current_observation\": {" + six + "}, \"current_observation\": {" + sixWithout("") + "}}");
  ASSERT_TRUE(kept.observation);
  EXPECT_EQ(kept.observation->obsTime(), "t2");
  EXPECT_EQ(kept.observation->obsTemp(), 2.5F);
}

TEST(ConditionsReply, KeptTextsAndNumbersAreExact) {
  const auto observation =
      decodeReplyBody(
          R"({"skip": "\u00e9", "current_observation": {"observation_time": "a\"b", "weather": "\ud83d\ude00",)"
          R"( "temp_f": -0.0, "relative_humidity": "", "wind_string": "x\\y", "feelslike_string": "z", "n": 3}})")
          .observation;
  ASSERT_TRUE(observation);
  EXPECT_EQ(observation->obsTime(), "a\"b");
  EXPECT_EQ(observation->obsWeather(), "\xf0\x9f\x98\x80");
  EXPECT_TRUE(std::signbit(observation->obsTemp()));
  EXPECT_EQ(observation->obsWind(), "x\\y");
}

TEST(ConditionsReply, ThePartialParseFailsExactlyWhenTheWholeParseFails) {
  const std::vector<std::string> bodies = {"{}",
                                           "[]",
                                           "{\"a\": [1, 2}",
                                           "{\"current_observation\": tru}",
                                           std::string(600, '[') + std::string(600, ']'),
                                           "{\"a\":1}{"};
  for (const auto& body : bodies) {
    const auto whole = Net::Weather::parseJsonDocument(body);
    Net::Weather::detail::CapturedMembers captured;
    const auto failure = Net::Weather::detail::captureMembers(body, "current_observation", {}, captured);
    ASSERT_EQ(failure.has_value(), !whole.has_value()) << body;
    if (!whole) {
      EXPECT_EQ(failure->message, whole.error()) << body;
      EXPECT_EQ(decodeReplyBody(body).failure, whole.error()) << body;
    }
  }
}

// The keys asked for are found by their length first: keys of one length are told
// apart, and any beyond the first 64 asked for are found too.
TEST(ConditionsReply, EveryInnerKeyAskedForIsFound) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < 70; ++i) {
    names.push_back("key_" + std::to_string(i % 10) + std::string(i % 3, 'x') + "_" + std::to_string(i));
  }
  const std::vector<std::string_view> keys(names.begin(), names.end());
  std::string body = "{\"current_observation\": {\"key_\": 0";
  for (std::size_t i = 0; i < names.size(); ++i) body += ", \"" + names[i] + "\": " + std::to_string(i);
  body += "}}";
  Net::Weather::detail::CapturedMembers captured;
  ASSERT_FALSE(Net::Weather::detail::captureMembers(body, "current_observation", keys, captured));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto* value = captured.find(names[i]);
    ASSERT_NE(value, nullptr) << names[i];
    EXPECT_EQ(std::string(value->text()), std::to_string(i)) << names[i];
  }
}

// A member or key repeated any number of times leaves one copy of what is kept: the
// heap a decode holds at its peak does not grow with the repeats.
TEST(ConditionsReply, RepeatsDoNotGrowWhatTheDecodeHolds) {
  const auto repeatedMembers = [](std::size_t times) {
    std::string body = "{";
    for (std::size_t i = 0; i < times; ++i) {
      body += R"("current_observation": {"observation_time": "a time\u0020longer than a short string )" +
              std::to_string(i) +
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
      body += R"("temp_f": )" + std::to_string(i) + R"(, "weather": "weather\u0020longer than a short string )" +
              std::to_string(i) + R"(", )";
    }
    return body +
           R"("observation_time": "t", "relative_humidity": "h", "wind_string": "wi", "feelslike_string": "f"}})";
  };
  const auto peakBytes = [](const std::string& body) {
    const std::size_t before = heapCount.startPeak();
    const auto observation = decodeReplyBody(body).observation;
    EXPECT_TRUE(observation) << body.substr(0, 80);
    return heapCount.peak() - before;
  };
  for (const auto& make : {std::function<std::string(std::size_t)>(repeatedMembers),
                           std::function<std::string(std::size_t)>(repeatedKeys)}) {
    const std::size_t once = peakBytes(make(1));
    const std::string many = make(20000);
    EXPECT_LE(peakBytes(many), 2 * once) << many.substr(0, 80);
    // The last repeat is the one kept.
    EXPECT_EQ(answerOf(decodeReplyBody(many)), answerOf(decodeWholeDocument(many)));
  }
}

}  // namespace

namespace {

using Net::Weather::detail::parseSliceBytes;
using Net::Weather::detail::parseStoppedMessage;

// A body parsed in slices answers as the one parse of the whole document does,
// wherever a cut between slices falls: in a token, a key, a kept value, a
// character's bytes, the white space after the root, right at a failure. White
// space ahead of each body moves the cuts across it byte by byte.
TEST(ConditionsReply, ASlicedDecodeAnswersAsTheWholeDocumentWhereverTheCutsFall) {
  const std::string keptAcross = "{\"current_observation\": {" + six +
                                 R"(, "weather": "a\u00e9\ud83d\ude00 \xf0\x9f\x98\x80 z", "temp_f": -12345.678e-2}})";
  const std::vector<std::string> bodies = {
      "{\"current_observation\": {" + six + "}}",
      "  {\"current_observation\": {" + six + "}}  \n ",
      keptAcross,
      "{\"current_\\u006fbservation\": {" + six + "}}",
      "{\"current_observation\": {" + six + "}}  x",
      "{\"a\":1}{",
      "{\"current_observation\": tru}",
      "{\"a\": nulx}",
      "{\"a\": fee}",
      "{\"a\": tre}",
      "{\"a\": nul}",
      "{\"a\": nul",
      "{\"a\": 1.}",
      "{\"a\": 1.",
      "{\"a\": 1e+",
      "{\"a\": -",
      "{\"a\": 1e99999999999999999999999}",
      "{\"a\": 01}",
      "123",
      "123 4",
      "-0.5e-3",
      R"({"a": "\ud800"})",
      R"({"a": "\ud800\u0041"})",
      R"({"a": "\u12g4"})",
      R"({"a": "x\q"})",
      "{\"a\": \"\xc3\"}",
      "{\"a\": \"\xff\"}",
      "{\"a\": \"unterminated",
      "{\"a\": 1234567890123456789012345678901234567890123456789x}",
      "{\"a\": \"a string longer than the shadow of a cut, and then \\x\"}",
      std::string(600, '[') + std::string(600, ']'),
      std::string(40, '[') + std::string(39, ']'),
      "",
      " ",
  };
  constexpr std::size_t slice = 256;
  for (const auto& body : bodies) {
    for (std::size_t lead = 0; lead <= slice; ++lead) {
      const std::string padded = std::string(lead, ' ') + body;
      const auto sliced = decodeReplyBody(padded, {}, slice);
      ASSERT_EQ(answerOf(sliced), answerOf(decodeWholeDocument(padded)))
          << "cut " << slice - lead << " bytes into " << body.substr(0, 80);
      EXPECT_FALSE(sliced.stopped) << body.substr(0, 80);
    }
  }
}

// `bytes` long: a conditions document with a string of padding ahead of the
// observation, or with `flaw` in place of the padding's first character.
std::string conditionsOfSize(std::size_t bytes, const std::string& flaw = "") {
  const std::string head = "{\"padding\": \"";
  const std::string tail = "\", \"current_observation\": {" + six + "}}";
  std::string body = head + flaw;
  body += std::string(bytes - body.size() - tail.size(), 'p');
  return body + tail;
}

// The decode asks its go-on between slices only, and stops at the first no: a body
// of one slice, as replies are, is never asked about.
TEST(ConditionsReply, AGoOnThatSaysNoStopsTheDecodeBetweenSlices) {
  struct Case {
    std::string name;
    std::string body;
    int yeses;  // how many times the go-on says yes before it says no
    int asks;   // how many times it is asked
    std::string failure;
  };
  const std::string stopped(parseStoppedMessage);
  const std::string flawed = conditionsOfSize(parseSliceBytes * 5 / 2, "\"x");
  // Failures past the first cut, which the decode finds again in one write: one in
  // a string, and one after some 80 000 values, where that write asks too.
  std::string lateFlaw = conditionsOfSize(parseSliceBytes * 5 / 2);
  lateFlaw.replace(parseSliceBytes * 2, 2, "\\q");
  std::string manyValues = "{\"digits\": [1";
  while (manyValues.size() < parseSliceBytes * 5 / 2) manyValues += ",1";
  manyValues += "], \"current_observation\": tru}";
  const std::vector<Case> cases = {
      {"a usual reply", conditionsOfSize(3700), 0, 0, ""},
      {"a reply of one slice exactly", conditionsOfSize(parseSliceBytes), 0, 0, ""},
      {"one byte more than a slice", conditionsOfSize(parseSliceBytes + 1), 0, 1, stopped},
      {"no after the first slice", conditionsOfSize(parseSliceBytes * 5 / 2), 0, 1, stopped},
      {"no before the last slice", conditionsOfSize(parseSliceBytes * 5 / 2), 1, 2, stopped},
      {"yes to every slice", conditionsOfSize(parseSliceBytes * 5 / 2), 2, 2, ""},
      {"a failure in the first slice, before any ask", flawed, 0, 0, answerOf(decodeWholeDocument(flawed))},
      {"a failure in a string past the first cut", lateFlaw, 2, 2, answerOf(decodeWholeDocument(lateFlaw))},
      {"a failure after many values, the go-on saying yes", manyValues, 1000, 2 + 79,
       answerOf(decodeWholeDocument(manyValues))},
      {"a failure after many values, the go-on saying no once it is found again", manyValues, 2, 3, stopped},
  };
  for (const auto& c : cases) {
    int asks = 0;
    const auto goOn = [&] { return asks++ < c.yeses; };
    const auto outcome = decodeReplyBody(c.body, goOn);
    EXPECT_EQ(asks, c.asks) << c.name;
    EXPECT_EQ(outcome.stopped, c.failure == stopped) << c.name;
    if (c.failure.starts_with("no observation")) {
      EXPECT_EQ(answerOf(outcome), c.failure) << c.name;
    } else {
      EXPECT_EQ(outcome.failure, c.failure) << c.name;
      EXPECT_EQ(outcome.observation.has_value(), c.failure.empty()) << c.name;
    }
  }
}

}  // namespace
