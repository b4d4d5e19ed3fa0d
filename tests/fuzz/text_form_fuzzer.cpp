// An Observation made of any bytes: its form is one line in the fixed frame, each
// text value is a JSON string literal, and that literal reads back to the field's
// text whenever the text is valid UTF-8. No C1 or bidirectional control, nor a mark
// that reorders text, stands raw in the form, and no other character above U+007F is
// escaped.
#include <net/weather.hpp>

#include "fuzz_input.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

namespace {

using Net::Weather::fuzzing::expect;
using Net::Weather::fuzzing::takeField;

// A literal escaping only what JSON requires; the reader accepts it exactly when
// the text is valid UTF-8.
std::string minimalLiteral(const std::string& text) {
  std::string literal = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      literal += '\\';
      literal += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      literal += escape;
    } else {
      literal += c;
    }
  }
  return literal + "\"";
}

// The code points above U+007F that docs/decoding.md lists as escaped, one entry per item
// of its list.
struct CodePointRange {
  unsigned first, last;
};
constexpr CodePointRange documentedEscapes[] = {
    {0x0080, 0x009F},  // the C1 controls
    {0x2028, 0x2028},  // the line separator
    {0x2029, 0x2029},  // the paragraph separator
    {0x202A, 0x202E},  // the bidirectional embeddings and overrides
    {0x2066, 0x2069},  // the bidirectional isolates
    {0x200E, 0x200E},  // the left-to-right mark
    {0x200F, 0x200F},  // the right-to-left mark
    {0x061C, 0x061C},  // the Arabic letter mark
};

bool mustBeEscaped(unsigned codePoint) {
  return std::any_of(std::begin(documentedEscapes), std::end(documentedEscapes),
                     [&](const CodePointRange& range) { return codePoint >= range.first && codePoint <= range.last; });
}

// None of those stands raw in `form` (its bytes are valid UTF-8, so 0xC2, 0xD8 and 0xE2
// only ever lead a sequence).
void expectNoRawControls(std::string_view form) {
  for (std::size_t i = 0; i + 1 < form.size(); ++i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(form[i + k]); };
    if (byte(0) == 0xC2) expect(!mustBeEscaped(byte(1)));
    if (byte(0) == 0xD8) expect(!mustBeEscaped(0x600U + (byte(1) & 0x3FU)));
    if (byte(0) == 0xE2 && i + 2 < form.size() && (byte(1) & 0xFC) == 0x80) {
      expect(!mustBeEscaped(0x2000U + ((byte(1) & 0x3FU) << 6U) + (byte(2) & 0x3FU)));
    }
  }
}

// Each \u escape in `literal` is one that needs to be: an ASCII control, a code point
// that must be escaped, or the replacement of a byte that is not UTF-8.
void expectOnlyNeededEscapes(std::string_view literal) {
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] != '\\') continue;
    expect(i + 1 < literal.size());
    if (literal[++i] != 'u') continue;
    unsigned value = 0;
    const auto result = std::from_chars(literal.data() + i + 1, literal.data() + i + 5, value, 16);
    expect(result.ec == std::errc() && result.ptr == literal.data() + i + 5);
    expect(value < 0x20 || value == 0x7F || mustBeEscaped(value) || value == 0xFFFD);
    i += 4;
  }
}

// Checks `label` and the text literal after it at form[at]; moves `at` past both.
void expectTextField(std::string_view form, std::size_t& at, std::string_view label, const std::string& text) {
  expect(form.substr(at, label.size()) == label);
  at += label.size();
  expect(at < form.size() && form[at] == '"');
  std::size_t end = at + 1;
  while (end < form.size() && form[end] != '"') end += form[end] == '\\' ? std::size_t{2} : std::size_t{1};
  expect(end < form.size());
  expectOnlyNeededEscapes(form.substr(at, end + 1 - at));
  const auto parsed = Net::Weather::parseJsonDocument(form.substr(at, end + 1 - at));
  expect(parsed && parsed.value().asString());
  if (Net::Weather::parseJsonDocument(minimalLiteral(text))) expect(*parsed.value().asString() == text);
  at = end + 1;
}

void expectTemperature(std::string_view form, std::size_t& at, float temp) {
  constexpr std::string_view label = ", obsTemp = ";
  expect(form.substr(at, label.size()) == label);
  at += label.size();
  const std::size_t end = form.find(", obsRelHumidity = ", at);
  expect(end != std::string_view::npos);
  const std::string_view number = form.substr(at, end - at);
  if (std::isnan(temp)) {
    expect(number == "nan");
  } else {
    float back = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), back);
    expect(result.ec == std::errc() && result.ptr == number.data() + number.size());
    expect(back == temp && std::signbit(back) == std::signbit(temp));
  }
  at = end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  float temp = 0;
  if (size >= sizeof temp) {
    std::memcpy(&temp, data, sizeof temp);
    data += sizeof temp;
    size -= sizeof temp;
  }
  std::string fields[5];
  for (auto& field : fields) field = takeField(data, size);
  const Net::Weather::Observation observation(fields[0], fields[1], temp, fields[2], fields[3], fields[4]);

  const std::string form = Net::Weather::show(observation);
  expect(form.find_first_of("\r\n") == std::string::npos);
  expectNoRawControls(form);

  std::size_t at = 0;
  constexpr std::string_view opening = "Observation {";
  expect(form.starts_with(opening));
  at = opening.size();
  expectTextField(form, at, "obsTime = ", fields[0]);
  expectTextField(form, at, ", obsWeather = ", fields[1]);
  expectTemperature(form, at, temp);
  expectTextField(form, at, ", obsRelHumidity = ", fields[2]);
  expectTextField(form, at, ", obsWind = ", fields[3]);
  expectTextField(form, at, ", obsFeelsLike = ", fields[4]);
  expect(form.substr(at) == "}");

  std::string wrapped = "x";
  Net::Weather::showsPrec(11, observation, wrapped);
  expect(wrapped == "x(" + form + ")");
  return 0;
}
