// Pieces of header field values as RFC 9110 writes them: the optional white space
// around a value or a list element, and delta-seconds.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Net::Weather::detail {

// OWS: a space or a horizontal tab.
[[nodiscard]] constexpr bool isFieldBlank(char c) { return c == ' ' || c == '\t'; }

// `text` without the OWS before and after it.
[[nodiscard]] constexpr std::string_view withoutFieldBlanks(std::string_view text) {
  while (!text.empty() && isFieldBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isFieldBlank(text.back())) text.remove_suffix(1);
  return text;
}

// delta-seconds: one or more digits, nothing else; a larger value counts as `longest`.
[[nodiscard]] constexpr std::optional<std::chrono::seconds> deltaSeconds(std::string_view text,
                                                                         std::chrono::seconds longest) {
  if (text.empty()) return std::nullopt;
  std::chrono::seconds::rep value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    value = value > (longest.count() - digit) / 10 ? longest.count() : std::min(value * 10 + digit, longest.count());
  }
  return std::chrono::seconds{value};
}

}  // namespace Net::Weather::detail
