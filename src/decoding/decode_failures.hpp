// The decoder's two failures that are not about a missing key: a value of the wrong
// kind, and a value that is not an object at all.
#pragma once

#include <net/weather/json.hpp>

#include <string>
#include <string_view>

namespace Net::Weather::detail {

// The failure of a decode given a value that is not an object.
inline constexpr std::string_view notAnObjectMessage = "not a JSON object";

// "expected <label>, found <kind>", say "expected Float, found String".
[[nodiscard]] inline std::string kindMismatchMessage(std::string_view label, JsonKind found) {
  std::string message = "expected ";
  message += label;
  message += ", found ";
  message += kindName(found);
  return message;
}

}  // namespace Net::Weather::detail
