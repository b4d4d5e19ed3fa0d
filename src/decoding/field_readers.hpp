// Readers of one member of an observation object.
#pragma once

#include <net/weather/decode_result.hpp>
#include <net/weather/json.hpp>

#include <string>
#include <string_view>

namespace Net::Weather::detail {

// A member key with its missing-key message, both fixed at compile time.
struct FieldKey {
  std::string_view key;
  std::string_view missingMessage;  // key "<key>" not present
};

// A string member's text.
[[nodiscard]] DecodeResult<std::string> readTextField(const JsonObject& object, const FieldKey& field);

// A number member as the nearest float, or NaN for null.
[[nodiscard]] DecodeResult<float> readFloatField(const JsonObject& object, const FieldKey& field);

}  // namespace Net::Weather::detail
