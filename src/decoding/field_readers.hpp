// Readers of one member of an observation object.
#pragma once

#include "../json/value_view.hpp"

#include <net/weather/decode_result.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace Net::Weather::detail {

// A member key with its missing-key message, both fixed at compile time.
struct FieldKey {
  std::string_view key;
  std::string_view missingMessage;  // key "<key>" not present
};

// The member's value as the readers take it: none when the object has no such key.
using FieldValue = std::optional<ValueView>;

// A string member's text.
[[nodiscard]] DecodeResult<std::string> readTextField(const FieldValue& member, const FieldKey& field);

// A number member as the nearest float, or NaN for null.
[[nodiscard]] DecodeResult<float> readFloatField(const FieldValue& member, const FieldKey& field);

}  // namespace Net::Weather::detail
