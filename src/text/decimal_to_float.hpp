#pragma once

#include <string_view>

namespace Net::Weather::detail {

// The float nearest to an exact decimal written in JSON number syntax, rounded once,
// straight from the decimal. Beyond the float range the result saturates: +-inf
// above it, +-0 below it. Never fails for a JSON number.
[[nodiscard]] float decimalToFloat(std::string_view jsonNumber) noexcept;

}  // namespace Net::Weather::detail
