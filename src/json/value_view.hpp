// What the observation decoder reads of a JSON value, wherever the value came from.
#pragma once

#include <net/weather/json.hpp>

#include <string_view>

namespace Net::Weather::detail {

// A value's kind and, for a string, its decoded text, or for a number, its text as
// written; the text is empty for the other kinds.
struct ValueView {
  JsonKind kind;
  std::string_view text;
};

// The text refers into the value's document, which must outlive the view.
[[nodiscard]] inline ValueView viewOf(const JsonValue& value) noexcept {
  const JsonKind kind = value.kind();
  if (kind == JsonKind::String) return {kind, *value.asString()};
  if (kind == JsonKind::Number) return {kind, *value.asNumberText()};
  return {kind, {}};
}

}  // namespace Net::Weather::detail
