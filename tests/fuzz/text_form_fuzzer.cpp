// An Observation made of any bytes: its form is one line in the fixed frame, each
// text value is a JSON string literal, and that literal reads back to the field's
// text whenever the text is valid UTF-8. No C1 or bidirectional control, nor a mark
// that reorders text, stands raw in the form, and no other character above U+007F is
// escaped.
#include <net/weather.hpp>

#include "fuzz_input.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The C1 controls, U+2028-U+202E, U+2066-U+2069 and the marks U+200E, U+200F and
// U+061C: escaped, never raw.
bool mustBeEscaped(unsigned codePoint) {
  return (codePoint >= 0x80 && codePoint <= 0x9F) || (codePoint >= 0x2028 && codePoint <= 0x202E) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069) || codePoint == 0x200E || codePoint == 0x200F ||
         codePoint == 0x061C;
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
