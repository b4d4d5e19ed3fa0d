// From the body of a conditions reply to the optional observation it holds.
#pragma once

#include <net/weather/json.hpp>
#include <net/weather/observation.hpp>

#include <optional>
#include <string_view>

namespace Net::Weather::detail {

// The observation under the top-level "current_observation", or nothing on any
// failure (not JSON, not an object, no such member, a member that does not decode).
[[nodiscard]] std::optional<Observation> decodeConditionsReply(std::string_view body) noexcept;

[[nodiscard]] std::optional<Observation> observationFromDocument(const JsonValue& document) noexcept;

}  // namespace Net::Weather::detail
