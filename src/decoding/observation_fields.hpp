// The members of an observation object that the decoder reads.
#pragma once

#include "field_readers.hpp"

#include <net/weather/decode_result.hpp>
#include <net/weather/observation.hpp>

#include <array>
#include <string_view>

namespace Net::Weather::detail {

// In the order they are read, which is the record's field order.
inline constexpr FieldKey observationTimeKey{"observation_time", R"(key "observation_time" not present)"};
inline constexpr FieldKey weatherKey{"weather", R"(key "weather" not present)"};
inline constexpr FieldKey tempKey{"temp_f", R"(key "temp_f" not present)"};
inline constexpr FieldKey relativeHumidityKey{"relative_humidity", R"(key "relative_humidity" not present)"};
inline constexpr FieldKey windKey{"wind_string", R"(key "wind_string" not present)"};
inline constexpr FieldKey feelsLikeKey{"feelslike_string", R"(key "feelslike_string" not present)"};

inline constexpr std::array<std::string_view, 6> observationKeys = {
    observationTimeKey.key, weatherKey.key, tempKey.key, relativeHumidityKey.key, windKey.key, feelsLikeKey.key};

// The values of an object's members named in observationKeys, in that order.
using ObservationFields = std::array<FieldValue, observationKeys.size()>;

// What parseJSON answers for an object whose members of those names are `fields`.
[[nodiscard]] DecodeResult<Observation> observationFromFields(const ObservationFields& fields);

}  // namespace Net::Weather::detail
