/*
 * Pins the exact text an Observation is written as, through show, showsPrec, showList and stream
 * output. One worked example and its full expected form serve the tests of layout, parentheses,
 * lists and streams. The tests of escaping and number formatting instead vary a single field, cut
 * that field's value out of the whole form and compare it alone, so a failure points at the value
 * and not at the layout.
 */
#include <net/weather.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <vector>

namespace {

using Net::Weather::Observation;
using Net::Weather::show;
using Net::Weather::showList;
using Net::Weather::showsPrec;

const Observation example("09:00", "Clear", 72.5F, "45%", "Calm", "73 F");
// The two raw literals join into one line without a break; the first ends in a space, which
// separates the fields.
const std::string exampleForm =
    R"(Observation {obsTime = "09:00", obsWeather = "Clear", obsTemp = 72.5, obsRelHumidity = "45%", )"
    R"(obsWind = "Calm", obsFeelsLike = "73 F"})";

// The other fields are short fillers that contain no field label, so the searches below find the
// real ones.
Observation withWeather(std::string weather) { return {"t", std::move(weather), 1.0F, "h", "w", "f"}; }
Observation withTemp(float temp) { return {"t", "w", temp, "h", "w", "f"}; }

// The text between `obsWeather = ` and the separator that follows it.
std::string weatherValueIn(const std::string& form) {
  const std::string label = "obsWeather = ";
  // The result keeps the surrounding quotes. Both searches take the first match, so a weather text
  // must not itself contain ", obsTemp = ".
  const auto start = form.find(label) + label.size();
  const auto end = form.find(", obsTemp = ");
  return form.substr(start, end - start);
}

std::string tempValueIn(const std::string& form) {
  const std::string label = "obsTemp = ";
  const auto start = form.find(label) + label.size();
  return form.substr(start, form.find(", obsRelHumidity") - start);
}

TEST(TextForm, WorkedExampleIsExact) {
  EXPECT_EQ(show(example), exampleForm);
  std::string out;
  showsPrec(0, example, out);
  EXPECT_EQ(out, exampleForm);
}

TEST(TextForm, WrappedFromPrecedenceEleven) {
  struct Case {
    std::int64_t precedence;
    bool wrapped;
  };
  // The threshold lies between 10 and 11. The extremes check the full 64-bit range: the maximum
  // cut down to 32 bits would become -1 and lose its parentheses.
  const Case cases[] = {{std::numeric_limits<std::int64_t>::min(), false},
                        {-11, false},
                        {-1, false},
                        {0, false},
                        {10, false},
                        {11, true},
                        {12, true},
                        {std::numeric_limits<std::int64_t>::max(), true}};
  for (const auto& c : cases) {
    std::string out;
    showsPrec(c.precedence, example, out);
    EXPECT_EQ(out, c.wrapped ? "(" + exampleForm + ")" : exampleForm) << "precedence " << c.precedence;
  }
}

TEST(TextForm, AppendsAfterWhatTheOutputHolds) {
  // Text on both sides shows that the call appends, and that the opening parenthesis goes after
  // the existing text, not at the start of the string.
  std::string out = "before ";
  showsPrec(11, example, out);
  out += " after";
  EXPECT_EQ(out, "before (" + exampleForm + ") after");
}

TEST(TextForm, EmptyTextsAreTwoAdjacentQuotes) {
  EXPECT_EQ(show(Observation("", "", 0.0F, "", "", "")),
            R"(Observation {obsTime = "", obsWeather = "", obsTemp = 0, obsRelHumidity = "", obsWind = "", )"
            R"(obsFeelsLike = ""})");
}

TEST(TextForm, TextValuesAreJsonStringLiterals) {
  struct Case {
    std::string text;
    std::string literal;
  };
  // Raw literals on the right hold the backslashes expected in the output; where bytes must pass
  // through unchanged, an ordinary literal is used so that \x still makes bytes. The text with a
  // NUL needs its length, 3 + 1 + 4 = 8, or it would end at "nul". Literals are split before "b"
  // because a hex escape takes every hex digit that follows, and b is one.
  const std::vector<Case> cases = {
      {"plain 45% text", R"("plain 45% text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("nul\0here", 8), R"("nul\u0000here")"},
      {"\x01\x1f\x7f", R"("\u0001\u001f\u007f")"},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"/ stays", R"("/ stays")"},
      // The C1 controls and the bidirectional controls, each at the edges of its range.
      {"\xc2\x80|\xc2\x85|\xc2\x9b|\xc2\x9f", R"("\u0080|\u0085|\u009b|\u009f")"},
      {"\xe2\x80\xaa|\xe2\x80\xae|\xe2\x81\xa6|\xe2\x81\xa9", R"("\u202a|\u202e|\u2066|\u2069")"},
      // The marks that reorder neutral characters around them: U+200E, U+200F, U+061C.
      {"\xe2\x80\x8e|\xe2\x80\x8f|\xd8\x9c", R"("\u200e|\u200f|\u061c")"},
      // Their neighbours stay as they are.
      {"\xc2\xa0|\xe2\x80\xa7|\xe2\x80\xaf|\xe2\x81\xa5|\xe2\x81\xaa|\xe2\x80\x8d|\xe2\x80\x90|\xd8\x9b|\xd8\x9d",
       "\"\xc2\xa0|\xe2\x80\xa7|\xe2\x80\xaf|\xe2\x81\xa5|\xe2\x81\xaa|\xe2\x80\x8d|\xe2\x80\x90|\xd8\x9b|\xd8\x9d\""},
      // Invisible characters that reorder nothing stay: U+200B, the joiners U+200C and
      // U+200D that scripts need, U+2060 and U+FEFF.
      {"a\xe2\x80\x8b|\xe2\x80\x8c|\xe2\x80\x8d|\xe2\x81\xa0|\xef\xbb\xbf"
       "b",
       "\"a\xe2\x80\x8b|\xe2\x80\x8c|\xe2\x80\x8d|\xe2\x81\xa0|\xef\xbb\xbf"
       "b\""},
      // Bytes outside well-formed UTF-8, one \ufffd each.
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},            // overlong, three bytes
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // a surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"\xe2\x82", R"("\ufffd\ufffd")"},                      // cut short at the end
      {"\xe2\x82x", R"("\ufffd\ufffdx")"},                    // cut short before ASCII
      {"\x80", R"("\ufffd")"},                                // lone continuation byte
  };
  for (const auto& c : cases) {
    // The expected literal is also the failure message, since it names the failing case.
    EXPECT_EQ(weatherValueIn(show(withWeather(c.text))), c.literal) << c.literal;
  }
}

TEST(TextForm, EscapedTextsAreReadBackByTheReader) {
  const std::string texts[] = {"say \"hi\"\n\t\\", std::string("\0\x1f\x7f", 3), "\xe2\x80\xa8 \xf0\x9f\x98\x80",
                               "\xc2\x85\xc2\x9b\xe2\x80\xae\xe2\x81\xa7"};
  for (const auto& text : texts) {
    // The quoted value is a complete JSON document by itself, so the library's own reader can undo
    // the escaping.
    const auto parsed = Net::Weather::parseJsonDocument(weatherValueIn(show(withWeather(text))));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed.value().asString(), text);
  }
}

TEST(TextForm, TemperatureIsTheShortestRoundTripText) {
  struct Case {
    float value;
    const char* text;
  };
  // The text need only lead back to the same float: 0.1F is not exactly 0.1, yet "0.1" is enough,
  // and the smallest denormal, about 1.4e-45, needs one digit. The shorter notation wins: "100"
  // beats "1e+02", while "1e+10" beats eleven digits. Zero keeps its sign, but a NaN loses both
  // its sign and its signaling kind.
  const Case cases[] = {
      {72.5F, "72.5"},
      {100.0F, "100"},
      {1e10F, "1e+10"},
      {1e-5F, "1e-05"},
      {0.1F, "0.1"},
      {-40.0F, "-40"},
      {0.0F, "0"},
      {-0.0F, "-0"},
      {16777216.0F, "16777216"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
      {-std::numeric_limits<float>::quiet_NaN(), "nan"},
      {std::numeric_limits<float>::signaling_NaN(), "nan"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tempValueIn(show(withTemp(c.value))), c.text) << c.text;
  }
}

TEST(TextForm, ListWritesEveryElementUnwrapped) {
  const std::vector<Observation> two = {example, withTemp(-1.0F)};
  std::string out = ">";
  showList(two, out);
  // The second element is compared with show's own output, so this checks the brackets, the
  // separator and the missing parentheses; the ">" must survive in front.
  EXPECT_EQ(out, ">[" + exampleForm + ", " + show(two[1]) + "]");

  std::string empty;
  // An empty list still writes its brackets, and the single element below gets no separator.
  showList({}, empty);
  EXPECT_EQ(empty, "[]");

  std::string one;
  showList(std::vector<Observation>{example}, one);
  EXPECT_EQ(one, "[" + exampleForm + "]");
}

TEST(TextForm, StreamOutputIsShow) {
  std::ostringstream stream;
  stream << example;
  EXPECT_EQ(stream.str(), exampleForm);
}

}  // namespace
