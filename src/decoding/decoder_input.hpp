// What the observation decoder reads of a member's value, wherever the value came
// from: a document's JsonValue or what the reply's partial parse kept.
#pragma once

#include <net/weather/json.hpp>

#include <optional>
#include <string_view>

namespace Net::Weather::detail {

// A value's kind and, for a string, its decoded text, or for a number, its text as
// written; the text is empty for the other kinds.
struct DecoderInput {
  JsonKind kind;
  std::string_view text;
};

// A member's value as the decoder takes it: none when the object has no such key.
using FieldValue = std::optional<DecoderInput>;

// The text refers into the value's document, which must outlive the input.
[[nodiscard]] inline DecoderInput decoderInputOf(const JsonValue& value) noexcept {
  const JsonKind kind = value.kind();
  if (kind == JsonKind::String) return {kind, *value.asString()};
  if (kind == JsonKind::Number) return {kind, *value.asNumberText()};
  return {kind, {}};
}

}  // namespace Net::Weather::detail
