// Readers of one member of an observation object, and the keys they read it by.
#pragma once

#include "decoder_input.hpp"

#include <net/weather/decode_result.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace Net::Weather::detail {

// A member key with its missing-key message, both fixed at compile time.
struct FieldKey {
  std::string_view key;
  std::string_view missingMessage;  // key "<key>" not present
};

// A key written as a template argument: its characters and the closing NUL.
template <std::size_t Size>
struct KeyLiteral {
  std::array<char, Size> chars{};
  // Implicit, so that fieldKey<"weather"> reads as the key it names.
  consteval KeyLiteral(const char (&text)[Size]) noexcept { std::copy_n(text, Size, chars.begin()); }
  [[nodiscard]] constexpr std::string_view text() const noexcept { return {chars.data(), Size - 1}; }
};

// `key "<key>" not present`, spelled out from the key at compile time.
template <KeyLiteral key>
inline constexpr auto missingKeyText = [] {
  constexpr std::string_view before = "key \"";
  constexpr std::string_view after = "\" not present";
  std::array<char, before.size() + key.text().size() + after.size()> text{};
  auto out = std::copy(before.begin(), before.end(), text.begin());
  out = std::copy(key.text().begin(), key.text().end(), out);
  std::copy(after.begin(), after.end(), out);
  return text;
}();

template <KeyLiteral key>
inline constexpr FieldKey fieldKey{key.text(), {missingKeyText<key>.data(), missingKeyText<key>.size()}};

// A string member's text.
[[nodiscard]] DecodeResult<std::string> readTextField(const FieldValue& member, const FieldKey& field);

// A number member as the nearest float, or NaN for null.
[[nodiscard]] DecodeResult<float> readFloatField(const FieldValue& member, const FieldKey& field);

}  // namespace Net::Weather::detail
