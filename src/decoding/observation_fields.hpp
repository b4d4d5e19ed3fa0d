// The members of an observation object that the decoder reads, and the decoder over
// any form of that object which can look its members up by key.
#pragma once

#include "decode_failures.hpp"
#include "field_readers.hpp"

#include <net/weather/decode_result.hpp>
#include <net/weather/observation.hpp>

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace Net::Weather::detail {

// In the order they are read, which is the record's field order.
inline constexpr FieldKey observationTimeKey = fieldKey<"observation_time">;
inline constexpr FieldKey weatherKey = fieldKey<"weather">;
inline constexpr FieldKey tempKey = fieldKey<"temp_f">;
inline constexpr FieldKey relativeHumidityKey = fieldKey<"relative_humidity">;
inline constexpr FieldKey windKey = fieldKey<"wind_string">;
inline constexpr FieldKey feelsLikeKey = fieldKey<"feelslike_string">;

inline constexpr std::array<std::string_view, 6> observationKeys = {
    observationTimeKey.key, weatherKey.key, tempKey.key, relativeHumidityKey.key, windKey.key, feelsLikeKey.key};

// What parseJSON answers for a value of kind `kind` that, when it is an object, has
// `memberOf(key)` (a FieldValue) as its last member named `key`. `memberOf` is asked
// for the keys above alone, and only when `kind` is Object.
template <class MemberOf>
[[nodiscard]] DecodeResult<Observation> decodeObservation(JsonKind kind, const MemberOf& memberOf) {
  if (kind != JsonKind::Object) return DecodeFailure{std::string(notAnObjectMessage)};
  auto time = readTextField(memberOf(observationTimeKey.key), observationTimeKey);
  if (!time) return DecodeFailure{std::move(time).error()};
  auto weather = readTextField(memberOf(weatherKey.key), weatherKey);
  if (!weather) return DecodeFailure{std::move(weather).error()};
  auto temp = readFloatField(memberOf(tempKey.key), tempKey);
  if (!temp) return DecodeFailure{std::move(temp).error()};
  auto relativeHumidity = readTextField(memberOf(relativeHumidityKey.key), relativeHumidityKey);
  if (!relativeHumidity) return DecodeFailure{std::move(relativeHumidity).error()};
  auto wind = readTextField(memberOf(windKey.key), windKey);
  if (!wind) return DecodeFailure{std::move(wind).error()};
  auto feelsLike = readTextField(memberOf(feelsLikeKey.key), feelsLikeKey);
  if (!feelsLike) return DecodeFailure{std::move(feelsLike).error()};

  return Observation(std::move(time).value(), std::move(weather).value(), *temp, std::move(relativeHumidity).value(),
                     std::move(wind).value(), std::move(feelsLike).value());
}

}  // namespace Net::Weather::detail
