#include <net/weather/decoding.hpp>

#include "../platform/json_failures.hpp"
#include "field_readers.hpp"

namespace Net::Weather {
namespace {

// The six members in the order they are read, which is the record's field order.
constexpr detail::FieldKey observationTimeKey{"observation_time", R"(key "observation_time" not present)"};
constexpr detail::FieldKey weatherKey{"weather", R"(key "weather" not present)"};
constexpr detail::FieldKey tempKey{"temp_f", R"(key "temp_f" not present)"};
constexpr detail::FieldKey relativeHumidityKey{"relative_humidity", R"(key "relative_humidity" not present)"};
constexpr detail::FieldKey windKey{"wind_string", R"(key "wind_string" not present)"};
constexpr detail::FieldKey feelsLikeKey{"feelslike_string", R"(key "feelslike_string" not present)"};

}  // namespace

DecodeResult<Observation> parseJSON(const JsonValue& value) {
  const auto object = value.asObject();
  if (!object) return DecodeFailure{std::string(detail::emptyFailureMessage)};

  auto time = detail::readTextField(*object, observationTimeKey);
  if (!time) return DecodeFailure{time.error()};
  auto weather = detail::readTextField(*object, weatherKey);
  if (!weather) return DecodeFailure{weather.error()};
  const auto temp = detail::readFloatField(*object, tempKey);
  if (!temp) return DecodeFailure{temp.error()};
  auto relativeHumidity = detail::readTextField(*object, relativeHumidityKey);
  if (!relativeHumidity) return DecodeFailure{relativeHumidity.error()};
  auto wind = detail::readTextField(*object, windKey);
  if (!wind) return DecodeFailure{wind.error()};
  auto feelsLike = detail::readTextField(*object, feelsLikeKey);
  if (!feelsLike) return DecodeFailure{feelsLike.error()};

  return Observation(std::move(time).value(), std::move(weather).value(), *temp, std::move(relativeHumidity).value(),
                     std::move(wind).value(), std::move(feelsLike).value());
}

}  // namespace Net::Weather
