// An Observation made of any bytes: its form is one line in the fixed frame, each
// text value is a JSON string literal, and that literal reads back to the field's
// text whenever the text is valid UTF-8.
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

// Checks `label` and the text literal after it at form[at]; moves `at` past both.
void expectTextField(std::string_view form, std::size_t& at, std::string_view label, const std::string& text) {
  expect(form.substr(at, label.size()) == label);
  at += label.size();
  expect(at < form.size() && form[at] == '"');
  std::size_t end = at + 1;
  while (end < form.size() && form[end] != '"') end += form[end] == '\\' ? std::size_t{2} : std::size_t{1};
  expect(end < form.size());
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
  expect(form.find("\xe2\x80\xa8") == std::string::npos && form.find("\xe2\x80\xa9") == std::string::npos);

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
