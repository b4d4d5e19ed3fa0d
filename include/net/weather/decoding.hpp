/// @file
/// Decoding an Observation from the service's observation object.
#pragma once

#include <net/weather/decode_result.hpp>
#include <net/weather/export.hpp>
#include <net/weather/json.hpp>
#include <net/weather/observation.hpp>

namespace Net::Weather {

/// Decodes an Observation from the service's observation object; never throws.
///
/// Reads "observation_time", "weather", "temp_f", "relative_humidity", "wind_string"
/// and "feelslike_string", in that order, and stops at the first failure:
///   - a value that is not an object: a fixed message;
///   - a missing key: `key "temp_f" not present`
///   - a member of the wrong kind: `expected String, found Number`
///
/// "temp_f" takes a number, converted straight to the nearest float (saturating to
/// +-inf or +-0 out of range), or null, which gives NaN. Other members are ignored.
/// Any number of threads may call it at once, on one value or on several.
[[nodiscard]] NET_WEATHER_EXPORT DecodeResult<Observation> parseJSON(const JsonValue& value);

}  // namespace Net::Weather
